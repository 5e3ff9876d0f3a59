#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace quillora::app {

// Where the page finds its texts, served by the page server.
inline constexpr const char* UI_STRINGS_PATH = "/ui-strings.json";

// The content security policy of every page answer: our own origin only, no inline script, no eval.
inline constexpr const char* PAGE_CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page's texts as one JSON document {"it": {...}, "en": {...}}: the foundation's UI string table
// with the page's own texts after it. Never fails.
const std::string& ui_strings_document();

// Adds to the page server the texts document at UI_STRINGS_PATH and, on every answer, the content
// security policy and no content-type guessing. Before the server starts.
void serve_page_extras(httplib::Server& server);

}  // namespace quillora::app
