/*
 * Compiles a pattern into PCRE2 code that the object owns, then searches with match data allocated
 * for each call. The constructor either leaves usable code or throws, so search does not test for
 * it. A moved-from object holds no compiled state and must not be searched until another is
 * assigned to it.
 */
#include "engine/common/regex_pattern.h"

#include <stdexcept>
#include <string>

// Needed before pcre2.h: it maps the unsuffixed names to the 8-bit functions, which take bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quillora::common {

namespace {
struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
}  // namespace

struct RegexPattern::Compiled {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
};

RegexPattern::RegexPattern(std::string_view pattern, Case letter_case) : compiled_(std::make_unique<Compiled>()) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (letter_case == Case::Insensitive) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                        &error, &offset, nullptr));
    if (!compiled_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("bad pattern at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    pcre2_jit_compile(compiled_->code.get(), PCRE2_JIT_COMPLETE);  // optional speed-up; falls back silently
}

// Defaulted here because deleting compiled_ needs the complete Compiled type.
RegexPattern::~RegexPattern() = default;
RegexPattern::RegexPattern(RegexPattern&&) noexcept = default;
RegexPattern& RegexPattern::operator=(RegexPattern&&) noexcept = default;

bool RegexPattern::search(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
        pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
    if (!match) return false;
    int rc = pcre2_match(compiled_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         match.get(), nullptr);
    // Negative codes cover both no match and errors, such as invalid UTF-8 or an exceeded match
    // limit.
    return rc >= 0;
}

}  // namespace quillora::common
