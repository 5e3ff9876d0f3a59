// The page server: the page folder on loopback, and a port of its own when the wanted one is taken.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "app/page_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::app {
namespace {

TEST(PageServer, ServesThePageFolderAndMovesOffATakenPort) {
    testing::TempDir ui;
    std::ofstream(ui / "index.html") << "<p>page</p>";
    httplib::Server other;  // another program's server on the port the page wants
    const int taken = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(taken, 0);

    PageServer server(ui.path(), taken);
    EXPECT_NE(server.port(), taken);
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));
    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(30);
    client.set_read_timeout(30);
    const auto page = client.Get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<p>page</p>");
    const auto outside = client.Get("/../../etc/passwd");
    ASSERT_TRUE(outside);
    EXPECT_NE(outside->status, 200);
}

}  // namespace
}  // namespace quillora::app
