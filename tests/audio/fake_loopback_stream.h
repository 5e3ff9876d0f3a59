#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/loopback_capture.h"

namespace quillora::testing {

// A loopback stream that plays a script: each step either fills the read with a value or fails.
// When the script is used up a read waits until stop(), as a silent device would.
class FakeLoopbackStream : public platform::LoopbackStream {
public:
    struct Fill { std::int16_t value; };
    struct Fail { std::string why; };
    using Step = std::variant<Fill, Fail>;

    void add(const Step& step, int times = 1) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < times; ++i) script_.push_back(step);
        changed_.notify_all();
    }

    bool read(std::span<std::int16_t> out) override {
        std::unique_lock lock(mutex_);
        idle_ = script_.empty();
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopped_ || !script_.empty(); });
        idle_ = false;
        if (stopped_) return false;
        const Step step = script_.front();
        script_.pop_front();
        ++reads_;
        if (const auto* fail = std::get_if<Fail>(&step)) throw std::runtime_error(fail->why);
        std::fill(out.begin(), out.end(), std::get<Fill>(step).value);
        return true;
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    // Waits until every scripted step has been read and the reader is back for the next read, that
    // is done with the last one.
    void wait_drained() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || (script_.empty() && idle_); });
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> script_;
    bool stopped_ = false;
    bool idle_ = false;  // the reader waits in read() with nothing scripted
    int reads_ = 0;
};

}  // namespace quillora::testing
