#pragma once

#include <memory>
#include <string_view>

namespace quillora::common {

// A PCRE2 pattern compiled once, in UTF mode with Unicode properties (\w, \d and case rules follow
// Unicode, not ASCII). Searching is thread-safe: each call has its own match data.
class RegexPattern {
public:
    enum class Case { Sensitive, Insensitive };

    // Throws std::invalid_argument when the pattern does not compile.
    explicit RegexPattern(std::string_view pattern, Case letter_case = Case::Sensitive);
    ~RegexPattern();
    RegexPattern(RegexPattern&&) noexcept;
    RegexPattern& operator=(RegexPattern&&) noexcept;

    // Whether the pattern occurs anywhere in subject (UTF-8). Invalid UTF-8 never matches.
    bool search(std::string_view subject) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace quillora::common
