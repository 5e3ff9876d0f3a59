#pragma once

#include <filesystem>
#include <string_view>

#include "engine/common/in_use_mark.h"

namespace quillora::common {

// A file being made under a hidden temporary name in the folder of its final path
// (".partial-XXXXXX-<final name>", so it keeps the final extension that tools such as ffmpeg read
// the format from), then renamed into place by commit(). Until then no listing of the folder sees
// it under its final name, and whatever is not committed is removed when the object goes. The file
// is marked in use while the object lives: after a crash the start-up sweep removes it.
class PartialFile {
public:
    // Creates the empty temporary file (mode 0600). Throws std::system_error when it cannot.
    explicit PartialFile(std::filesystem::path final_path);
    ~PartialFile();  // removes the temporary file unless committed; errors are ignored
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::filesystem::path& path() const { return path_; }        // where to write
    const std::filesystem::path& final_path() const { return final_path_; }
    // The descriptor that holds the in-use mark: a child that writes the file keeps it open
    // (SpawnOptions::held_fd), so that the mark outlives this process while that child writes.
    int mark_fd() const { return mark_.fd(); }

    // Flushes the file to the disk and renames it onto the final path (replacing a file there).
    // Throws std::system_error when that fails; the temporary file then stays for the destructor.
    void commit();

private:
    std::filesystem::path final_path_;
    std::filesystem::path path_;
    InUseMark mark_;
    bool committed_ = false;
};

// Whether a file name is one that PartialFile gives to a file in the making.
bool is_partial_file_name(std::string_view name);

}  // namespace quillora::common
