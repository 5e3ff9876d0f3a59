// The bridge's messages as the window host reads them: an id of the page's transport, a space, then
// the call's text. Anything else names no call and is dropped.
#include <gtest/gtest.h>

#include "platform/linux/bridge_transport_webkit.h"

namespace quillora::platform::webkit_bridge {
namespace {

TEST(BridgeTransport, PostedMessageIsSplitOnlyAfterAWellFormedId) {
    const struct {
        const char* message;
        const char* id;  // nullptr: not a call
        const char* text;
    } cases[] = {
        {"k3x9q1.1a {\"method\":\"state\"}", "k3x9q1.1a", "{\"method\":\"state\"}"},
        {"abc.2 ", "abc.2", ""},
        {"abc.3 two words", "abc.3", "two words"},
        {"{\"method\":\"state\"}", nullptr, nullptr},
        {" leading space", nullptr, nullptr},
        {"ABC.1 upper case", nullptr, nullptr},
        {"a\"b text", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto posted = parse_posted(c.message);
        ASSERT_EQ(posted.has_value(), c.id != nullptr);
        if (!posted) continue;
        EXPECT_EQ(posted->id, c.id);
        EXPECT_EQ(posted->text, c.text);
    }
    EXPECT_TRUE(parse_posted(std::string(64, 'a') + " x"));
    EXPECT_FALSE(parse_posted(std::string(65, 'a') + " x"));
}

// The bridge answers only documents of the window's own page.
TEST(BridgeTransport, APageIsOursOnlyAtOurOriginExactly) {
    const std::string origin = "http://127.0.0.1:43123";
    const struct {
        const char* uri;
        bool ours;
    } cases[] = {
        {"http://127.0.0.1:43123", true},
        {"http://127.0.0.1:43123/", true},
        {"http://127.0.0.1:43123/index.html?x=1#top", true},
        {"http://127.0.0.1:431234/", false},
        {"http://127.0.0.1:43123.example.org/", false},
        {"http://127.0.0.1:43123@example.org/", false},
        {"http://127.0.0.1:4312/", false},
        {"https://127.0.0.1:43123/", false},
        {"http://localhost:43123/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_page_of_origin(c.uri, origin), c.ours);
    }
}

}  // namespace
}  // namespace quillora::platform::webkit_bridge
