#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/page/page_session.h"
#include "tests/screen/xvfb_server.h"

namespace quillora::testing {

// A private X display and the page in its window; every test ends with no script error logged.
class PageTest : public ::testing::Test {
protected:
    void open(PageSession::Options options = {}) {
        check_script_errors();
        page_.emplace(options);
        ASSERT_TRUE(page_->wait_for_line("HOST READY"));
        ASSERT_TRUE(page_->wait_until("document.body.dataset.ready === 'true'", std::chrono::seconds(60)));
    }

    void TearDown() override {
        check_script_errors();
        if (HasFailure() && page_) {
            std::printf("banner: %s\n", page_->eval(text_of("banner-text")).value_or("(no answer)").c_str());
            const auto lines = page_->output();
            for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
                std::printf("page: %s\n", lines[i].c_str());
        }
    }

    void check_script_errors() {
        if (page_) {
            for (const auto& error : page_->script_errors()) ADD_FAILURE() << "script error: " << error;
        }
    }

    PageSession& page() { return *page_; }

    // True once the element is shown (laid out) in the page.
    static std::string shown(const std::string& id) {
        return "(() => { const e = document.getElementById('" + id + "'); return !!e && e.getClientRects().length > 0; })()";
    }
    static std::string text_of(const std::string& id) {
        return "(document.getElementById('" + id + "') || {}).textContent";
    }
    // The element's text contains fragment.
    static std::string has_text(const std::string& id, const std::string& fragment) {
        return "String(" + text_of(id) + ").includes(" + nlohmann::json(fragment).dump() + ")";
    }

    // Edits the open session's recap in the archive and saves it.
    void edit_recap(const std::string& title, const std::string& body) {
        ASSERT_TRUE(page().click("arc-edit"));
        ASSERT_TRUE(page().wait_until(shown("arc-edit-body")));
        ASSERT_TRUE(page().type("arc-edit-title", title));
        ASSERT_TRUE(page().type("arc-edit-body", body));
        ASSERT_TRUE(page().click("arc-edit-save"));
    }

    // Fills in the WebDAV copy of Settings, enabled.
    void fill_cloud(const std::string& url, const std::string& user, const std::string& password, const std::string& dir) {
        ASSERT_TRUE(page().check("set-cloud-enabled", true));
        ASSERT_TRUE(page().type("set-cloud-url", url));
        ASSERT_TRUE(page().type("set-cloud-user", user));
        ASSERT_TRUE(page().type("set-cloud-pass", password));
        ASSERT_TRUE(page().type("set-cloud-dir", dir));
    }

    // Answers the page's confirmation dialog.
    void confirm() {
        ASSERT_TRUE(page().wait_until("document.getElementById('confirm-dialog').open"));
        ASSERT_TRUE(page().click("confirm-ok"));
    }

private:
    XvfbServer display_{1280, 800};
    std::optional<PageSession> page_;
};

}  // namespace quillora::testing
