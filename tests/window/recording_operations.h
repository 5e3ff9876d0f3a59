/*
 * Stands in for the real session operations in tests: each operation packs its arguments into a
 * JSON array and hands it with its own name to note, which appends it to a list and chooses the
 * answer. One mutex guards that list, so operations may run on other threads while a test reads a
 * copy of it through calls.
 */
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session_operations.h"

namespace quillora::testing {

// Controller operations that note each call with its arguments (after the bridge's conversions)
// and answer {"ok": true}, or what a test put in `answers` for that operation.
class RecordingOperations : public app::SessionOperations {
public:
    // The arguments stand in parameter order; an operation without parameters has an empty array.
    struct Call {
        std::string op;
        Json args;
    };

    // Returns a copy made under the lock, so a test can walk it while further calls are being
    // added.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    Json answers = Json::object();  // op -> answer; set before the calls

    // Not noted, so asking for the busy state leaves no trace in the calls a test compares.
    bool busy() const override { return busy_; }
    bool busy_ = false;

    Json snapshot() override { return note("snapshot", Json::array()); }
    Json devices() override { return note("devices", Json::array()); }
    Json start(const Json& mic, bool video, long long monitor) override { return note("start", Json::array({mic, video, monitor})); }
    Json toggle_pause() override { return note("toggle_pause", Json::array()); }
    Json stop() override { return note("stop", Json::array()); }
    // The explicit array keeps a lone argument wrapped: a choice of "x" is noted as ["x"], not as
    // "x".
    Json decide(const Json& choice) override { return note("decide", Json::array({choice})); }
    // The chosen answer is dropped here, but an answer of "throw" still throws.
    void ack() override { note("ack", Json::array()); }
    Json retry_save() override { return note("retry_save", Json::array()); }
    Json sessions(const Json& query, bool only) override { return note("sessions", Json::array({query, only})); }
    Json session_detail(const Json& ts) override { return note("session_detail", Json::array({ts})); }
    Json session_files(const Json& ts) override { return note("session_files", Json::array({ts})); }
    Json generate_recap(const Json& ts) override { return note("generate_recap", Json::array({ts})); }
    Json save_recap(const Json& ts, const std::string& title, const std::string& body) override {
        return note("save_recap", Json::array({ts, title, body}));
    }
    Json restore_recap(const Json& ts) override { return note("restore_recap", Json::array({ts})); }
    Json delete_session(const Json& ts) override { return note("delete_session", Json::array({ts})); }
    Json free_space() override { return note("free_space", Json::array()); }
    Json archive_size() override { return note("archive_size", Json::array()); }
    Json settings() override { return note("settings", Json::array()); }
    Json save_settings(const Json& data) override { return note("save_settings", Json::array({data})); }
    Json save_api_key(const Json& key) override { return note("save_api_key", Json::array({key})); }
    Json test_api_key(const Json& key) override { return note("test_api_key", Json::array({key})); }
    Json test_cloud(const Json& cloud) override { return note("test_cloud", Json::array({cloud})); }

private:
    // The call is added before the answer is chosen, so an operation that throws is recorded too.
    Json note(const std::string& op, Json args) {
        std::lock_guard lock(mutex_);
        calls_.push_back({op, args});
        // Checked first because operator[] on a non-const Json would insert a null entry for a
        // missing key.
        if (answers.contains(op)) {
            // The text "throw" is reserved to make an operation fail, so it cannot itself be
            // returned as an answer.
            if (answers[op].is_string() && answers[op].get<std::string>() == "throw")
                throw std::runtime_error(op + " failed");
            return answers[op];
        }
        return Json{{"ok", true}};
    }

    // Mutable so that the const calls can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace quillora::testing
