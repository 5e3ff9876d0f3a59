#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/session_operations.h"

namespace quillora::testing {

// A stand-in for the session controller behind the page bridge, for the page's tests and its
// screenshots: the controller's phases, records and refusals over an archive kept in memory. A call
// started from the page moves on by itself, one step for each `state` poll; a scene set with
// set_scene stays where it is. Every call is remembered for the tests. Thread-safe.
class ScriptedOperations : public app::SessionOperations {
public:
    struct StoredSession {
        std::string ts;
        std::string title;
        std::string body;           // recap text under the title; empty: no recap
        std::string original_body;  // the AI version set aside by the first edit; empty: not edited
        std::string original_title;
        std::string transcript;
        bool has_audio = true;
        bool has_video = false;
        long long duration = 0;
        long long size = 0;
    };

    ScriptedOperations();

    // Scenes: "idle", "nokey", "recording", "paused", "disk-full" (recording, not kept safe on disk),
    // "saving", "choice", "extension-choice", "partial-video-choice" (its video stopped early),
    // "working", "done", "error", "held" (a call held unsaved on a full disk: each retry fails again).
    void set_scene(const std::string& scene);
    // Recaps made from now on hold markup and script in their title, text and transcript.
    void set_hostile_recaps(bool hostile);
    // Recap runs from now on: over within the call that starts them (instant), or ending in an error.
    void set_instant_recaps(bool instant);
    void set_failing_recaps(bool failing);
    void set_language(const std::string& language);
    void add_session(StoredSession session);

    // The page's calls so far, one line each: "<method> <arguments as JSON>".
    std::vector<std::string> calls() const;

    bool busy() const override;
    Json snapshot() override;
    Json devices() override;
    Json start(const Json& mic, bool video, long long monitor) override;
    Json toggle_pause() override;
    Json stop() override;
    Json decide(const Json& choice) override;
    void ack() override;
    Json retry_save() override;
    Json sessions(const Json& query, bool only_without_recap) override;
    Json session_detail(const Json& ts) override;
    Json session_files(const Json& ts) override;
    Json generate_recap(const Json& ts) override;
    Json save_recap(const Json& ts, const std::string& title, const std::string& body) override;
    Json restore_recap(const Json& ts) override;
    Json delete_session(const Json& ts) override;
    Json free_space() override;
    Json archive_size() override;
    Json settings() override;
    Json save_settings(const Json& data) override;
    Json save_api_key(const Json& key) override;
    Json test_api_key(const Json& key) override;
    Json test_cloud(const Json& cloud) override;

private:
    using Clock = std::chrono::steady_clock;

    // The caller holds mutex_.
    void note_locked(const std::string& method, const Json& args);
    std::string text_locked(const std::string& key) const;
    bool busy_locked() const;
    void advance_locked();
    void finish_recap_locked();
    StoredSession* find_locked(const Json& ts);
    static std::string recap_of(const StoredSession& s);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<StoredSession> archive_;  // newest first
    std::string phase_ = "idle";
    std::string step_;
    long long step_i_ = 0, step_n_ = 0;
    std::string error_, notice_, result_ts_;
    Json notice_args_;  // the values of the notice's text, if any
    Json session_;
    bool has_key_ = true;
    bool video_ = false;
    bool moving_ = false;  // a call started from the page moves on with each poll
    int ticks_ = 0;
    bool hostile_ = false;
    bool instant_ = false;
    bool failing_ = false;
    double elapsed_ = 0;
    Clock::time_point resumed_at_{};
    std::string language_ = "it";
    std::string model_ = "gpt-5.6-sol";
    std::string key_hint_ = "\xE2\x80\xA6" "3xQz";
    Json cloud_;
    bool pass_set_ = false;
    int next_ts_ = 0;
    bool spool_safe_ = true;
    bool held_ = false;
    int save_attempts_ = 0;
};

}  // namespace quillora::testing
