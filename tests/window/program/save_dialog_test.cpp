// The recap export through the window's save dialog, driven from the keyboard on a private X
// server: the dialog runs on the window's event thread while the call waits on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/api.h"
#include "platform/window_host.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/eventually.h"
#include "tests/window/program/x11_window_control.h"
#include "tests/window/recording_operations.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Waits until a second window titled "Quillora" (the dialog over the main window) shows; its id.
Window wait_for_dialog(X11WindowControl& x) {
    const std::optional<Window> dialog = x.wait_for_dialog("Quillora", 120s);
    if (!dialog) throw std::runtime_error("the save dialog never showed");
    return *dialog;
}

TEST(SaveRecapFile, SavesThroughTheDialogWithCrLfAndAnswersFalseWhenCancelled) {
    ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv no_accessibility_bus("NO_AT_BRIDGE", "1");
    XvfbServer xvfb(1600, 1200);
    TempDir target, profile;
    std::ofstream(target / "recap.txt") << "an older and longer content";

    platform::open_window_toolkit("Quillora.Test");
    platform::WindowOptions window;
    window.title = "Quillora";
    window.width = 1000;
    window.height = 700;
    window.min_width = 900;
    window.min_height = 640;
    window.background = "#EFECE6";
    platform::WebViewOptions view;
    view.page_url = "about:blank";
    view.page_origin = "http://127.0.0.1:9";
    view.data_dir = profile / "data";
    view.cache_dir = profile / "cache";
    view.bridge_name = "quillora";
    auto host = platform::create_window_host(window, view, {});

    RecordingOperations controller;
    controller.answers["session_detail"] = Json{{"recap", "Titolo\nè fatto\n"}};
    app::Api api(controller);
    api.set_window(host.get());

    std::optional<std::filesystem::path> saved, cancelled;
    std::string failure;
    std::thread user([&] {
        try {
            X11WindowControl x;
            const Window main_window = *x.wait_for_window("Quillora", 120s);
            std::thread call([&] { saved = api.save_recap_file("20260101_101010"); });
            x.focus(wait_for_dialog(x));
            x.press("a", true);
            x.type((target / "recap.txt").string());
            x.press("Return");
            // The file exists: the dialog asks before replacing it.
            eventually([&] {
                if (x.windows_titled("Quillora").size() != 2) return true;
                x.press("Return");  // the confirmation's default answer replaces the file
                return false;
            }, 120s, 200ms);
            call.join();

            std::thread cancelling([&] { cancelled = api.save_recap_file("20260101_101010"); });
            x.focus(wait_for_dialog(x));
            x.press("Escape");
            cancelling.join();
            x.request_close(main_window);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    host->run();
    user.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(saved, target / "recap.txt");
    EXPECT_EQ(cancelled, std::nullopt);
    std::ifstream in(target / "recap.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Titolo\r\n\xC3\xA8 fatto\r\n");
    EXPECT_EQ(controller.calls().size(), 2u);
}

}  // namespace
}  // namespace quillora::testing
