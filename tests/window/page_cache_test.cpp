// Emptying the web view's caches when the version or the page files change.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utime.h>

#include "app/page_cache.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::app {
namespace {

namespace fs = std::filesystem;

// Gives the file a fixed access and modification time. The temporary stream closes at the end of
// its own statement, before utime; a write flushed later would set the time back to now.
void write_with_time(const fs::path& file, long seconds) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// Member initializers run before the constructor's body, so the old folder and version are saved,
// and both profile paths worked out, before the globals change. The destructor puts the globals
// back for the tests that follow in the same process.
struct PageCache : ::testing::Test {
    testing::TempDir program;
    fs::path old_app_dir = foundation::APP_DIR;
    std::string old_version = foundation::APP_VERSION;
    fs::path cache_file = webview_cache_dir() / "WebKitCache" / "Version 16" / "entry";
    fs::path storage_file = webview_data_dir() / "localstorage" / "page.db";

    PageCache() {
        foundation::APP_DIR = program.path();
        foundation::APP_VERSION = "4.0";
    }
    ~PageCache() override {
        foundation::APP_DIR = old_app_dir;
        foundation::APP_VERSION = old_version;
    }
    void fill_profile() {
        write_with_time(cache_file, 1000);
        write_with_time(storage_file, 1000);
    }
};

TEST_F(PageCache, StampIsTheNewestFileDirectlyInTheFolder) {
    EXPECT_EQ(page_stamp(program / "ui"), 0);  // missing
    fs::create_directories(program / "ui" / "sub");
    // Newer than both page files below, so a scan that went into subfolders would return
    // 2000000000 instead of 1700000123.
    write_with_time(program / "ui" / "sub" / "deep.js", 2'000'000'000);
    EXPECT_EQ(page_stamp(program / "ui"), 0);  // only a subfolder
    write_with_time(program / "ui" / "index.html", 1'700'000'000);
    write_with_time(program / "ui" / "app.js", 1'700'000'123);
    EXPECT_EQ(page_stamp(program / "ui"), 1'700'000'123);
    EXPECT_EQ(page_cache_signature(), "4.0-1700000123");
}

TEST_F(PageCache, EmptiesOnceForEachVersionAndPageState) {
    write_with_time(program / "ui" / "index.html", 1'700'000'000);
    fill_profile();
    {
        testing::LogWatch log;
        _drop_stale_ui_cache();
        EXPECT_FALSE(fs::exists(cache_file));
        EXPECT_TRUE(fs::exists(storage_file));
        EXPECT_EQ(foundation::setting("ui_cache_sig"), "4.0-1700000000");
        EXPECT_TRUE(log.contains("[INFO] WebView2 cache emptied for UI 4.0-1700000000")) << log.text();
    }
    fill_profile();
    // Taken after the first run stored its signature; an equal time later shows that an unchanged
    // signature leads to no rewrite of the settings.
    const auto saved_at = fs::last_write_time(foundation::SETTINGS_FILE);
    {
        testing::LogWatch log;
        _drop_stale_ui_cache();
        EXPECT_TRUE(fs::exists(cache_file));
        EXPECT_EQ(fs::last_write_time(foundation::SETTINGS_FILE), saved_at);
        EXPECT_EQ(log.text(), "");
    }
    // A newer file in a subfolder leaves the stamp at 1700000000, so the cache entry has to
    // survive.
    write_with_time(program / "ui" / "sub" / "deep.js", 1'800'000'000);
    _drop_stale_ui_cache();
    EXPECT_TRUE(fs::exists(cache_file));

    // An older file time counts as a change too, and so does a new version.
    write_with_time(program / "ui" / "index.html", 1'600'000'000);
    // The stamp falls from 1700000000 to 1600000000 here, so signatures must be compared for
    // equality and not for which is newer.
    _drop_stale_ui_cache();
    EXPECT_FALSE(fs::exists(cache_file));
    EXPECT_EQ(foundation::setting("ui_cache_sig"), "4.0-1600000000");
    // The run before removed the cache entry; without a new one the next check would pass with
    // nothing emptied.
    fill_profile();
    foundation::APP_VERSION = "4.1";
    _drop_stale_ui_cache();
    EXPECT_FALSE(fs::exists(cache_file));
    EXPECT_EQ(foundation::setting("ui_cache_sig"), "4.1-1600000000");
}

TEST_F(PageCache, MissingPageFolderAndCachesAreNoError) {
    testing::LogWatch log;
    _drop_stale_ui_cache();
    // Without a page folder the stamp is 0, and the signature is stored all the same.
    EXPECT_EQ(foundation::setting("ui_cache_sig"), "4.0-0");
    EXPECT_TRUE(log.contains("WebView2 cache emptied for UI 4.0-0"));
}

}  // namespace
}  // namespace quillora::app
