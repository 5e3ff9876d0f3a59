#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace quillora::backend {

// One slot through which the application attaches an operation to the service. It is written once
// at start-up, possibly while request threads read it, so it is swapped whole and atomically; a
// reader keeps the operation it loaded alive for as long as it calls it.
template <class Signature>
class HookSlot {
public:
    using Function = std::function<Signature>;

    // Takes no lock: the swap is atomic, from any thread.
    void set(Function function) {
        slot_.store(function ? std::make_shared<const Function>(std::move(function)) : nullptr);
    }
    // The attached operation, or null when none is. Takes no lock.
    std::shared_ptr<const Function> get() const { return slot_.load(); }
    bool is_set() const { return get() != nullptr; }

private:
    std::atomic<std::shared_ptr<const Function>> slot_;
};

}  // namespace quillora::backend
