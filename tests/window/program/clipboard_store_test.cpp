// Copied text outlives the program: at its end the program hands the clipboard to the desktop's
// clipboard manager (a stand-in here), and another program then reads it from there.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/window/program/program_window.h"

namespace quillora::testing {
namespace {

using Json = nlohmann::ordered_json;

TEST(WindowProgram, CopiedTextOutlivesTheProgram) {
    ProgramWindow program;
    common::SpawnOptions options;
    options.argv = {QUILLORA_BINARY_DIR "/tests/window/program/quillora_clipboard_manager"};
    options.stdout_mode = common::StreamMode::Pipe;
    common::Child manager = common::Child::spawn(options);
    OutputLines manager_output(manager.stdout_fd());
    ASSERT_TRUE(manager_output.wait_for_line("ready", std::chrono::seconds(60)));

    const std::string copied = "Riepilogo: Caffè ☕ 🎉\nseconda riga";
    program.write_page("report('copy', await settle(window.quillora.copy_text(" + Json(copied).dump() + ")));");
    program.start();
    EXPECT_EQ(program.wait_report("copy"), Json::parse(R"({"ok":true,"value":true})"));
    EXPECT_EQ(program.close_and_wait(), 0);

    // The program has ended: the text now comes from the clipboard manager.
    ASSERT_TRUE(manager_output.wait_for_line("saved ", std::chrono::seconds(30)));
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), copied);
    g_free(text);
}

}  // namespace
}  // namespace quillora::testing
