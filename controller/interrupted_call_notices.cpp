// Telling the page of the calls that the start saved from earlier runs' spools.
#include <cmath>

#include "controller/controller.h"

namespace quillora::controller {

// Queues one notice per call, in the order given. A saved call of 59.9 s whose damaged spool was
// kept becomes "call_recovered_damaged" with duration 59 and the spool's file name; an unreadable
// one gets no duration.
void Controller::tell_interrupted_calls(const std::vector<InterruptedCall>& calls) {
    std::lock_guard lock(_lock);
    for (const InterruptedCall& call : calls) {
        nlohmann::ordered_json args{{"label", _ts_label(call.ts)}};
        std::string word = "spool_unreadable";
        if (call.outcome == InterruptedCall::Outcome::saved) {
            word = call.kept.empty() ? "call_recovered" : "call_recovered_damaged";
            args["duration"] = static_cast<std::int64_t>(std::floor(call.seconds));
        }
        if (!call.kept.empty()) args["file"] = call.kept.filename().string();
        interrupted_call_notices_.push_back({{"notice", word}, {"args", std::move(args)}});
    }
}

nlohmann::ordered_json Controller::take_interrupted_call_notice_locked() {
    // Waits until the current notice is cleared, so queued ones appear one at a time and never
    // overwrite a "kept" or "discarded". Null means nothing was taken.
    if (!notice.empty() || interrupted_call_notices_.empty()) return nullptr;
    nlohmann::ordered_json next = std::move(interrupted_call_notices_.front());
    interrupted_call_notices_.pop_front();
    notice = next["notice"].get<std::string>();
    return std::move(next["args"]);
}

}  // namespace quillora::controller
