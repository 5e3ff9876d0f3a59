// The page server: the page folder on loopback, and a port of its own when the wanted one is taken;
// only its own Host, only the folder's own files, and no hostile client that takes it down.
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "app/page_server.h"
#include "tests/backend/raw_http.h"
#include "tests/support/temp_dir.h"

namespace quillora::app {
namespace {

namespace fs = std::filesystem;

// The resident memory of this process in MiB.
long resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

class PageServerFixture : public ::testing::Test {
protected:
    testing::TempDir base;
    const fs::path ui = base / "ui";
    httplib::Server taken;  // holds a port, so that the server takes a free one of its own
    std::optional<PageServer> server;

    PageServerFixture() { fs::create_directory(ui); }
    void start() {
        std::ofstream(ui / "index.html") << "<p>page</p>";
        server.emplace(ui, taken.bind_to_any_port("127.0.0.1"));
    }
    std::string get(const std::string& path, const std::string& host) const {
        return testing::raw_exchange(server->port(), "GET " + path + " HTTP/1.1\r\n" + host + "\r\n");
    }
    std::string own_host() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }
    void expect_page_answers() const {
        httplib::Client client("127.0.0.1", server->port());
        client.set_connection_timeout(30);
        client.set_read_timeout(30);
        const auto page = client.Get("/index.html");
        ASSERT_TRUE(page) << httplib::to_string(page.error());
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->body, "<p>page</p>");
    }
};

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

// A web page reaching the server under another name (DNS rebinding) could read the page's files.
TEST_F(PageServerFixture, AnswersOnlyRequestsThatNameItAsTheirHost) {
    start();
    const std::string port = std::to_string(server->port());
    const struct {
        std::string host;
        const char* status;
    } cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", "200"},
        {"Host: localhost:" + port + "\r\n", "200"},
        {"Host: LocalHost:" + port + "\r\n", "200"},
        {"Host: attacker.example:" + port + "\r\n", "403"},
        {"Host: localhost.attacker.example:" + port + "\r\n", "403"},
        {"Host: 127.0.0.1\r\n", "403"},
        {"Host: 127.0.0.1:1" + port + "\r\n", "403"},
        {"Host: 127.0.0.2:" + port + "\r\n", "403"},
        {"", "403"},
        // HTTP/1.1 refuses any request with more than one Host, whichever comes first.
        {"Host: 127.0.0.1:" + port + "\r\nHost: attacker.example\r\n", "400"},
        {"Host: attacker.example\r\nHost: 127.0.0.1:" + port + "\r\n", "400"},
        {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        for (const char* path : {"/index.html", "/ui-strings.json", "/missing"}) {
            const std::string answer = get(path, c.host);
            if (std::string(c.status) == "200" && std::string(path) == "/missing")
                EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 ")) << answer.substr(0, 100);
            else
                EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << path << answer.substr(0, 100);
        }
    }
}

TEST_F(PageServerFixture, SendsOnlyRegularFilesOfTheFolderWhereverLinksLead) {
    testing::TempDir elsewhere;
    std::ofstream(elsewhere / "secret.txt") << "secret";
    fs::create_directories(ui / "sub");
    std::ofstream(ui / "sub" / "index.html") << "<p>sub</p>";
    fs::create_symlink(elsewhere / "secret.txt", ui / "secret.txt");
    fs::create_directory_symlink(elsewhere.path(), ui / "elsewhere");
    fs::create_symlink(ui / "index.html", ui / "home.html");  // a link that stays inside
    fs::create_directories(ui / "empty");
    // A folder beside the page's whose name begins with the page folder's name.
    fs::create_directories(base / "ui2");
    std::ofstream(base / "ui2" / "secret.txt") << "secret";
    fs::create_symlink(base / "ui2" / "secret.txt", ui / "twin.txt");
    fs::create_directory_symlink(base / "ui2", ui / "twin");
    start();
    const struct {
        const char* path;
        const char* status;
    } cases[] = {
        {"/index.html", "200"}, {"/sub/", "200"}, {"/home.html", "200"}, {"/", "200"},
        {"/secret.txt", "404"}, {"/elsewhere/secret.txt", "404"}, {"/elsewhere/", "404"},
        {"/empty/", "404"},     {"/sub", "404"},  {"//etc/passwd", "404"}, {"/%2e%2e/%2e%2e/etc/passwd", "404"},
        {"/twin.txt", "404"},   {"/twin/secret.txt", "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string answer = get(c.path, own_host());
        EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << answer.substr(0, 100);
        EXPECT_EQ(answer.find("secret"), std::string::npos);
    }
}

// A header flood once took the program from 165 MB to 1.46 GB, never given back.
TEST_F(PageServerFixture, HeaderFloodIsRefusedAfterAFewKilobytes) {
    start();
    constexpr std::size_t BUDGET = 64 * 1024 * 1024;  // per connection: what an unguarded server takes whole
    const long before_mib = resident_mib();
    std::vector<std::thread> flooders;
    std::atomic<int> refused{0}, sent_everything{0};
    for (int i = 0; i < 8; ++i)
        flooders.emplace_back([&] {
            common::UniqueFd sock = testing::connect_and_send(server->port(), "GET /index.html HTTP/1.1\r\n" + own_host());
            if (!sock) return;
            const timeval limit{5, 0};
            ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            std::string lines;
            while (lines.size() < 1024 * 1024) lines += "X-Flood: " + std::string(90, 'f') + "\r\n";
            // The answer comes while the flood is still being sent; it is looked for between sends.
            std::string answer(64, '\0');
            ssize_t answered = 0;
            std::size_t sent = 0;
            while (sent < BUDGET && answered <= 0) {
                answered = ::recv(sock.get(), answer.data(), answer.size(), MSG_DONTWAIT);
                if (answered > 0) break;
                const ssize_t n = ::send(sock.get(), lines.data(), lines.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (sent >= BUDGET) ++sent_everything;
            if (answered <= 0) {
                const timeval wait{30, 0};
                ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                answered = ::recv(sock.get(), answer.data(), answer.size(), 0);
            }
            if (answered > 0 && answer.starts_with("HTTP/1.1 431 Request Header Fields Too Large")) ++refused;
        });
    for (auto& t : flooders) t.join();
    EXPECT_EQ(sent_everything, 0) << "the server stopped taking the flood";
    EXPECT_EQ(refused, 8);
    EXPECT_LT(resident_mib() - before_mib, 128) << "before " << before_mib << " MiB";
    expect_page_answers();
}

// 1,100 slow clients once made every page request time out.
TEST_F(PageServerFixture, SlowClientsMakeRoomAndThePageKeepsLoading) {
    start();
    std::vector<common::UniqueFd> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(testing::connect_and_send(server->port(), "GET /index.html HTTP/1.1\r\n"));
        ASSERT_TRUE(slow.back()) << "connection " << i;
    }
    expect_page_answers();
    // The first to come waited longest and were dropped to make room.
    pollfd first{slow.front().get(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 30000), 1);
    char byte;
    EXPECT_EQ(::recv(slow.front().get(), &byte, 1, MSG_DONTWAIT), 0);
}

}  // namespace
}  // namespace quillora::app
