/*
 * Merges two text tables into one JSON string and attaches it, with the security headers, to the
 * page server.
 */
#include "app/ui_strings_document.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine/foundation/ui_page_strings.h"
#include "engine/foundation/ui_strings.h"

namespace quillora::app {

const std::string& ui_strings_document() {
    // The static's initialiser runs once, even when several server threads arrive together; later
    // calls return the same string.
    static const std::string document = [] {
        nlohmann::ordered_json merged = foundation::STRINGS();
        // Assigning by key lets the page's text win where both tables hold the same key.
        for (const auto& [language, texts] : foundation::PAGE_STRINGS().items())
            for (const auto& [key, text] : texts.items()) merged[language][key] = text;
        return merged.dump();
    }();
    return document;
}

void serve_page_extras(httplib::Server& server) {
    server.Get(UI_STRINGS_PATH, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ui_strings_document(), "application/json; charset=utf-8");
    });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy", PAGE_CONTENT_SECURITY_POLICY);
        res.set_header("X-Content-Type-Options", "nosniff");
    });
}

}  // namespace quillora::app
