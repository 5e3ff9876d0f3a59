/*
 * Finds programs along PATH and asks a Python interpreter whether packages are installed. The
 * ffmpeg and interpreter lookups go through find_executable and search again on each call. The
 * package answer is cached whether true or false, so a package installed later is noticed only
 * after a restart.
 */
#include "engine/foundation/tool_discovery.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "engine/common/process.h"

namespace quillora::foundation {

namespace fs = std::filesystem;

namespace {

constexpr const char* INTERPRETER_NAMES[] = {"python", "python3", "python.exe", "python3.exe"};
// Reads the packages' installed metadata instead of importing them, which avoids loading them;
// version() raises when one is missing, and the interpreter then exits with a status other than 0.
constexpr const char* DIARIZATION_PACKAGE_CHECK =
    "import importlib.metadata; importlib.metadata.version('pyannote.audio'); "
    "importlib.metadata.version('torch')";
constexpr auto PACKAGE_CHECK_LIMIT = std::chrono::seconds(20);

std::mutex pkg_cache_mutex;
std::map<std::string, bool> _pkg_cache;

// PATH as the shell reads it: unset means the system's default path.
std::string search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    // The size returned counts the ending zero byte, which the resize below drops: 14 leaves 13
    // characters.
    const size_t n = ::confstr(_CS_PATH, nullptr, 0);
    std::string fallback(n, '\0');
    if (n > 0) ::confstr(_CS_PATH, fallback.data(), n);
    fallback.resize(n > 0 ? n - 1 : 0);
    return fallback;
}

bool is_executable_file(const fs::path& candidate) {
    std::error_code ec;
    // access alone would accept a folder, whose execute bit means that it may be entered.
    return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_executable(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::error_code ec;
    // A name with a slash is a path of its own and PATH is not searched: bin/tool is looked for
    // from the current folder.
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return fs::absolute(name, ec);
        return std::nullopt;
    }
    const std::string path = search_path();
    size_t start = 0;
    // With "/usr/bin::/opt" this tries /usr/bin, the current folder, then /opt. The last entry has
    // no colon after it, so the search ends once that entry has been tried.
    for (;;) {
        const size_t end = path.find(':', start);
        const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry stands for the current folder, as in the shell.
        const fs::path candidate = fs::absolute(fs::path(folder.empty() ? "." : folder) / name, ec);
        if (!ec && is_executable_file(candidate)) return candidate.lexically_normal();
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

std::optional<fs::path> find_ffmpeg() { return find_executable("ffmpeg"); }

std::optional<fs::path> _get_real_python() {
    // Each name is searched along the whole PATH before the next one, so python in the last folder
    // wins over python3 in the first.
    for (const char* name : INTERPRETER_NAMES) {
        if (auto found = find_executable(name)) return found;
    }
    return std::nullopt;
}

bool _check_pkg_frozen(const std::string& import_stmt) {
    try {
        const auto real_py = _get_real_python();
        if (!real_py || real_py->empty()) return false;
        common::SpawnOptions options;
        options.argv = {real_py->string(), "-c", import_stmt};
        options.stdin_mode = common::StreamMode::Inherit;
        const auto result = common::run_process(options, PACKAGE_CHECK_LIMIT);
        // A failed start, a timeout and a missing package all give the same false.
        return result.started && !result.timed_out && result.exit_code == 0;
    } catch (...) {
        return false;
    }
}

bool _diarization_available() {
    // Held through the check, so concurrent first callers wait for the one answer.
    std::lock_guard lock(pkg_cache_mutex);
    if (const auto it = _pkg_cache.find("pyannote"); it != _pkg_cache.end()) return it->second;
    const bool available = _check_pkg_frozen(DIARIZATION_PACKAGE_CHECK);
    _pkg_cache["pyannote"] = available;
    return available;
}

}  // namespace quillora::foundation
