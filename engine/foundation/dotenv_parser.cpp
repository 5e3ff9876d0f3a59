/*
 * Turns .env text into entries plus the numbers of the lines it had to give up. The Reader walks
 * the text with one position and one line counter, which its helpers move together. read_entry
 * answers nothing both for a blank or comment line and for a malformed one; blank_or_comment_
 * tells read_all which it was. After a malformed entry read_all goes back to where it began and
 * skips a single line.
 */
#include "engine/foundation/dotenv_parser.h"

#include <optional>

#include "engine/common/text.h"

namespace quillora::foundation {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Reads the text one entry at a time, keeping track of the line it is on.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    DotenvContent read_all() {
        DotenvContent content;
        while (pos_ < text_.size()) {
            const int line = line_;
            const size_t start = pos_;
            if (auto entry = read_entry()) {
                content.entries.push_back(std::move(*entry));
            } else if (!blank_or_comment_) {
                content.unparsed_lines.push_back(line);
                // The failed attempt may have run far ahead, an unclosed quote even to the end of
                // the text. Going back costs only the entry's first line; the lines after it are
                // tried on their own.
                pos_ = start;
                line_ = line;
                skip_to_next_line();
            }
        }
        return content;
    }

private:
    // At the end this gives NUL, which is neither a blank nor a name character, so loops over
    // those stop without a bounds check. A NUL in the text looks the same; at_end tells them
    // apart.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }
    bool at_line_end() const { return at_end() || peek() == '\n' || peek() == '\r'; }
    void skip_blanks() {
        while (is_blank(peek())) ++pos_;
    }
    void skip_to_next_line() {
        while (!at_end() && peek() != '\n') ++pos_;
        if (!at_end()) ++pos_;
        ++line_;
    }
    // The rest of the line may hold only blanks and a comment.
    bool finish_line() {
        skip_blanks();
        if (peek() == '#') {
            while (!at_line_end()) ++pos_;
        }
        if (!at_line_end()) return false;
        skip_to_next_line();
        return true;
    }

    std::optional<DotenvEntry> read_entry() {
        blank_or_comment_ = false;
        skip_blanks();
        if (at_line_end() || peek() == '#') {
            blank_or_comment_ = true;
            while (!at_line_end()) ++pos_;
            skip_to_next_line();
            return std::nullopt;
        }
        // The blank is part of the match: "export=1" is an entry named export, while "export =1"
        // has no name and is skipped.
        if (text_.substr(pos_, 7) == "export " || text_.substr(pos_, 7) == "export\t") {
            pos_ += 7;
            skip_blanks();
        }
        DotenvEntry entry;
        if (!is_name_start(peek())) return std::nullopt;
        while (is_name_char(peek())) entry.name.push_back(text_[pos_++]);
        skip_blanks();
        if (peek() != '=') return std::nullopt;
        ++pos_;
        skip_blanks();
        std::optional<std::string> value;
        if (peek() == '\'' || peek() == '"') value = read_quoted(peek());
        else value = read_bare();
        if (!value || !finish_line()) return std::nullopt;
        if (value->find('\0') != std::string::npos) return std::nullopt;  // cannot live in the environment
        entry.value = std::move(*value);
        return entry;
    }

    std::string read_bare() {
        std::string value;
        while (!at_line_end()) {
            // A "#" inside a word belongs to the value: "a#b" stays whole, "a #b" gives "a", and
            // "NAME=#b" gives an empty value.
            if (peek() == '#' && (value.empty() || is_blank(value.back()))) break;
            value.push_back(text_[pos_++]);
        }
        while (!value.empty() && is_blank(value.back())) value.pop_back();
        return value;
    }

    std::optional<std::string> read_quoted(char quote) {
        ++pos_;
        std::string value;
        while (!at_end()) {
            char c = text_[pos_++];
            if (c == quote) return value;
            if (c == '\n') ++line_;
            if (c == '\\' && !at_end()) {
                const char next = peek();
                if (quote == '\'') {
                    if (next == '\'' || next == '\\') c = text_[pos_++];
                } else {
                    ++pos_;
                    switch (next) {
                        case 'n': c = '\n'; break;
                        case 't': c = '\t'; break;
                        case 'r': c = '\r'; break;
                        case '"': case '\\': case '\'': c = next; break;
                        // An unknown escape keeps its backslash, so "\d" stays as it is.
                        default: value.push_back('\\'); c = next; break;
                    }
                    // Counts a real line break after a backslash, which the test above did not
                    // see; for the escape \n, next is 'n' and no line is counted.
                    if (c == '\n' && next == '\n') ++line_;
                }
            }
            value.push_back(c);
        }
        return std::nullopt;  // no closing quote
    }

    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    bool blank_or_comment_ = false;
};

}  // namespace

DotenvContent parse_dotenv(std::string_view text) {
    // Must outlive the Reader, which holds only a view of it.
    const std::string unified = common::normalize_newlines(text);
    return Reader(unified).read_all();
}

}  // namespace quillora::foundation
