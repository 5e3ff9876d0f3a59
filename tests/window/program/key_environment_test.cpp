// The OpenAI key and the real program's children: a key from .env reaches none of them (the web
// view's processes, a program the desktop opens), and a stored key of any length never keeps the
// window from opening.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>

#include "engine/common/text.h"
#include "tests/support/eventually.h"
#include "tests/window/program/program_window.h"
#include "tests/window/program/test_desktop_handler.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The parent of a process, from /proc (-1 when it is gone).
int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) return -1;
    std::istringstream rest(stat.substr(end_of_name + 2));
    char state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

// Every process below pid, however deep.
std::set<int> descendants_of(int pid) {
    std::set<int> found;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const int child = std::stoi(name);
            const int parent = parent_of(child);
            if ((parent == pid || found.count(parent)) && found.insert(child).second) grew = true;
        }
    }
    return found;
}

// The names of a process's environment, as the system shows it to others.
std::vector<std::string> environment_names_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> names;
    for (std::string entry; std::getline(in, entry, '\0');) names.push_back(entry.substr(0, entry.find('=')));
    return names;
}

bool has_name(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(KeyEnvironment, NoChildOfTheProgramInheritsTheKey) {
    TestDesktopHandler desktop;
    ProgramWindow program;
    std::ofstream(program.program_dir() / ".env") << "OPENAI_API_KEY=sk-proj-in-dotenv-1234\nQUILLORA_PROBE=1\n";
    program.write_page(R"JS(
      const api = window.quillora;
      report("settings", await api.settings());
      report("link", await settle(api.open_link("https://www.brenvale.com/help")));
    )JS");
    program.start();
    const Json settings = program.wait_report("settings");
    EXPECT_EQ(settings["key_set"], true) << "the key is read all the same";
    EXPECT_EQ(settings["key_hint"], "\u20261234");
    EXPECT_EQ(program.wait_report("link"), Json::parse(R"({"ok":true,"value":true})"));

    eventually([&] { return !desktop.lines().empty(); }, 60s, 50ms);
    ASSERT_EQ(desktop.lines(), std::vector<std::string>{"https://www.brenvale.com/help"});
    EXPECT_TRUE(has_name(desktop.environment_names(), "QUILLORA_PROBE")) << "the rest of .env is passed on";
    EXPECT_FALSE(has_name(desktop.environment_names(), "OPENAI_API_KEY"));

    // The web view's processes serve the page that reported, so they are there now.
    std::size_t looked_at = 0;
    for (const int child : descendants_of(program.pid())) {
        const auto names = environment_names_of(child);
        if (names.empty()) continue;  // ended meanwhile
        ++looked_at;
        EXPECT_TRUE(has_name(names, "QUILLORA_PROBE")) << child;
        EXPECT_FALSE(has_name(names, "OPENAI_API_KEY")) << "process " << child;
    }
    EXPECT_GE(looked_at, 2u) << "a web process and a network process at least";
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(KeyEnvironment, AnOverlongStoredKeyDoesNotKeepTheWindowFromOpening) {
    ProgramWindow program;
    const std::string pasted = "sk-" + std::string(140000, 'p');
    std::ofstream(program.program_dir() / ".env") << "OPENAI_API_KEY=" << pasted << "\n";
    program.write_page(R"JS(
      report("settings", await window.quillora.settings());
    )JS");
    program.start();
    const Json settings = program.wait_report("settings");
    EXPECT_EQ(settings["key_set"], false);
    const std::string log = common::read_text_file(ProgramWindow::log_file().string());
    EXPECT_NE(log.find("[WARNING] The OpenAI key in " + (program.program_dir() / ".env").string() +
                       " is longer than 512 characters; it is not used"),
              std::string::npos);
    EXPECT_EQ(log.find("pppppppp"), std::string::npos);
    EXPECT_EQ(program.close_and_wait(), 0);
}

}  // namespace
}  // namespace quillora::testing
