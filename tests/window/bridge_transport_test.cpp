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

}  // namespace
}  // namespace quillora::platform::webkit_bridge
