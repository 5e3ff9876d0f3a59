// The page server's texts document and security policy, and every text the page asks for.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/page_server.h"
#include "app/ui_strings_document.h"
#include "engine/foundation/ui_page_strings.h"
#include "engine/foundation/ui_strings.h"

namespace quillora::testing {
namespace {

const std::filesystem::path UI = QUILLORA_SOURCE_DIR "/ui";

// A file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageTexts, PageTableAddsOnlyNewKeysInBothLanguages) {
    const auto& page = foundation::PAGE_STRINGS();
    const auto& program = foundation::STRINGS();
    std::vector<std::string> it, en;
    for (const auto& [key, text] : page["it"].items()) it.push_back(key);
    for (const auto& [key, text] : page["en"].items()) en.push_back(key);
    EXPECT_EQ(it, en);
    // Walking the Italian keys is enough for both languages once the two lists are equal.
    for (const auto& key : it) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(program["it"].contains(key)) << "a second copy of a program text";
        EXPECT_FALSE(page["it"][key].get<std::string>().empty());
    }
}

// Every t('key') of the scripts and every data-t* of the page is in the document the page loads.
TEST(PageTexts, EveryTextThePageUsesExists) {
    const auto document = nlohmann::json::parse(app::ui_strings_document());
    // The word boundary keeps set('x') from matching as t('x'). Only literal keys are found:
    // t('btn_start') gives btn_start, while t(name) gives nothing.
    const std::regex text_call(R"(\bt\('([a-z0-9_]+)')");
    // The optional part also accepts the aria and placeholder forms, so data-t-aria="nav_record"
    // gives nav_record.
    const std::regex marked(R"(data-t(?:-aria|-placeholder)?="([a-z0-9_]+)\")");
    std::set<std::string> used;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(UI)) {
        const auto ext = entry.path().extension();
        if (ext != ".js" && ext != ".html") continue;
        const std::string source = read(entry.path());
        // Both patterns run on both kinds of file, so markup written inside a script is covered
        // too.
        for (const auto& pattern : {text_call, marked})
            for (std::sregex_iterator m(source.begin(), source.end(), pattern), end; m != end; ++m)
                used.insert((*m)[1]);
    }
    // Without this floor, a scan that found nothing would let the loop below pass with no key
    // checked.
    ASSERT_GT(used.size(), 100u);
    for (const auto& key : used) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(document["it"].contains(key));
        EXPECT_TRUE(document["en"].contains(key));
    }
}

TEST(PageServer, ServesTheTextsAndThePolicyWithEveryAnswer) {
    app::PageServer server(UI);
    httplib::Client client("127.0.0.1", server.port());
    // The last path does not exist: the headers have to be on error answers as well as on files
    // and the texts document.
    for (const char* path : {"/index.html", "/js/app.js", "/ui-strings.json", "/missing.txt"}) {
        SCOPED_TRACE(path);
        const auto answer = client.Get(path);
        // A failed request carries no response, so the headers may be read only after this check.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), app::PAGE_CONTENT_SECURITY_POLICY);
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    const auto texts = client.Get("/ui-strings.json");
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->status, 200);
    const auto document = nlohmann::json::parse(texts->body);
    EXPECT_EQ(document["en"]["btn_start"], "Start recording");
    EXPECT_EQ(document["it"]["nav_record"], "Registra");
    // A JSON string would report size 1, so 5 also shows that this entry is a collection, not a
    // single text.
    EXPECT_EQ(document["en"]["wizard_steps"].size(), 5u);
    // The search accepts both text/javascript and application/javascript. With nosniff set,
    // browsers refuse a script served under a type that is not JavaScript.
    EXPECT_NE(client.Get("/js/app.js")->get_header_value("Content-Type").find("javascript"), std::string::npos);
}

}  // namespace
}  // namespace quillora::testing
