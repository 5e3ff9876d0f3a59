#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quillora::testing {

// A small tmpfs mounted on folder (created when missing) in a mount namespace private to this test
// process, so that a test can fill a disk without changing the machine; unmounted when the object
// goes. The process enters the namespace on first use (with a user namespace of its own when it is
// not root), which is possible only while it runs a single thread: make this before anything starts
// a thread, so that every later thread and child sees the mount too.
class PrivateTmpfs {
public:
    PrivateTmpfs(const std::filesystem::path& folder, std::size_t bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    // Empty when mounted, else why it could not be (the machine forbids namespaces: skip the test).
    const std::string& unavailable() const { return unavailable_; }

private:
    std::filesystem::path folder_;
    std::string unavailable_;
};

}  // namespace quillora::testing
