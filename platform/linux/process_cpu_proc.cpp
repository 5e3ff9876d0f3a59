// The process tree's CPU time from /proc: utime + stime of /proc/<pid>/stat, the parent links of
// every /proc/<pid>/stat for the descendants.
#include "platform/process_cpu.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {
namespace {

// One process's figures from its stat line; both tick counts are in units of sysconf(_SC_CLK_TCK).
struct StatLine {
    int ppid = 0;
    std::uint64_t cpu_ticks = 0;    // utime + stime
    std::uint64_t start_ticks = 0;  // tells a reused pid apart
};

// Accepts only text that is a decimal number from end to end: "42" gives 42, while "", "4a", "-1"
// and a value beyond 64 bits give nullopt. numeric_entries relies on this to pass over names such
// as "self".
std::optional<std::uint64_t> to_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fields after the command name, which may itself hold blanks and parentheses.
std::optional<StatLine> read_stat(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Searched from the end because of such names: in "7 (a) b) S 1" the last parenthesis closes
    // the name and the fields start at "S".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;  // fields[0] is the state (field 3 of the line)
    std::string_view rest(text);
    rest.remove_prefix(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // The start time at index 19 is the last field needed, so a shorter line is refused before it
    // is indexed.
    if (fields.size() < 20) return std::nullopt;
    // An index is the field's number in the line minus 3: parent 4, utime 14, stime 15 and start
    // time 22 become 1, 11, 12 and 19.
    const auto ppid = to_number(fields[1]), utime = to_number(fields[11]), stime = to_number(fields[12]),
               start = to_number(fields[19]);
    if (!ppid || !utime || !stime || !start) return std::nullopt;
    return StatLine{static_cast<int>(*ppid), *utime + *stime, *start};
}

// Throws when the folder cannot be opened, which listed_children takes to mean that the process
// has ended.
std::vector<int> numeric_entries(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) throw std::runtime_error("cannot read " + folder);
    std::vector<int> numbers;
    while (const dirent* entry = readdir(dir.get())) {
        if (const auto n = to_number(entry->d_name)) numbers.push_back(static_cast<int>(*n));
    }
    return numbers;
}

// The children that the kernel lists for each thread of pid (the cheap way); none when the kernel
// keeps no such list.
std::optional<std::vector<int>> listed_children(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<int> children;
    std::vector<int> threads;
    try {
        threads = numeric_entries(tasks);
    } catch (const std::runtime_error&) {
        return children;  // gone meanwhile
    }
    for (int tid : threads) {
        std::ifstream in(tasks + "/" + std::to_string(tid) + "/children");
        if (!in) {
            // If the thread's folder is still there, it is the kernel that offers no list, and
            // nullopt sends descendants_of to the full scan.
            if (access((tasks + "/" + std::to_string(tid)).c_str(), F_OK) == 0) return std::nullopt;
            continue;  // the thread ended meanwhile
        }
        for (int child; in >> child;) children.push_back(child);
    }
    return children;
}

// Every process's parent, from a scan of the whole process table.
std::multimap<int, int> children_by_parent() {
    std::multimap<int, int> children;
    for (int pid : numeric_entries("/proc")) {
        // A process that ended since the folder was listed is left out.
        if (const auto stat = read_stat(pid)) children.emplace(stat->ppid, pid);
    }
    return children;
}

// Walks down from root, which is not itself added as the start. Each child is both reported and
// queued, so deeper levels follow: 10 with child 11, which has child 12, gives 11 and 12.
std::vector<int> descendants_of(int root) {
    std::optional<std::multimap<int, int>> table;  // only when the kernel lists no children
    std::vector<int> found;
    std::vector<int> queue{root};
    while (!queue.empty()) {
        const int pid = queue.back();
        queue.pop_back();
        std::vector<int> children;
        if (!table) {
            // The first nullopt switches the walk to the table for good: this pid is looked up
            // below and later ones skip the kernel's list, so the full scan runs at most once per
            // walk.
            if (auto listed = listed_children(pid)) children = std::move(*listed);
            else table = children_by_parent();
        }
        if (table) {
            const auto [first, last] = table->equal_range(pid);
            for (auto it = first; it != last; ++it) children.push_back(it->second);
        }
        for (int child : children) {
            found.push_back(child);
            queue.push_back(child);
        }
    }
    return found;
}

class ProcProcessTreeCpu final : public ProcessTreeCpu {
public:
    ProcProcessTreeCpu() : self_(static_cast<int>(getpid())), ticks_per_second_(sysconf(_SC_CLK_TCK)) {
        // Reading the own stat line here makes an unusable /proc fail on opening, not at the first
        // sample; the tick rate must be positive because share divides by it.
        if (ticks_per_second_ <= 0 || !read_stat(self_)) throw std::runtime_error("/proc is not available");
    }

    // Sums what this process and its descendants used since the previous call. The first call
    // returns 0, as last_ is still empty. The sum is not capped: two processes that each keep one
    // processor busy give about 200.
    double sample_percent() override {
        const double now = seconds_now();
        const auto own = read_stat(self_);
        if (!own) throw std::runtime_error("cannot read this process's CPU time");
        std::map<int, Reading> seen;
        double percent = share(self_, *own, now, seen);
        for (int pid : descendants_of(self_)) {
            if (const auto stat = read_stat(pid)) percent += share(pid, *stat, now, seen);
        }
        // Replaces the old readings instead of merging them, so pids not seen this time are
        // forgotten. A throw further up leaves last_ as it was.
        last_ = std::move(seen);
        return percent;
    }

    int logical_processors() const override {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? static_cast<int>(n) : 0;
    }

private:
    struct Reading {
        std::uint64_t cpu_ticks;
        std::uint64_t start_ticks;
        double at;
    };

    static double seconds_now() {
        using namespace std::chrono;
        // A steady clock, so that setting the system time does not distort the interval between
        // samples.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    double share(int pid, const StatLine& stat, double now, std::map<int, Reading>& seen) const {
        // Stored even when 0 is returned below, so that the next sample has a base for this pid.
        seen[pid] = {stat.cpu_ticks, stat.start_ticks, now};
        const auto before = last_.find(pid);
        // A new process, or one that took over a used pid, has nothing to be compared with and
        // counts 0 this time.
        if (before == last_.end() || before->second.start_ticks != stat.start_ticks) return 0.0;
        const double wall = now - before->second.at;
        // Keeps the division from a zero interval and the unsigned subtraction from wrapping to a
        // huge value.
        if (wall <= 0 || stat.cpu_ticks < before->second.cpu_ticks) return 0.0;
        // With 100 ticks a second, 150 more ticks are 1.5 s of CPU time; over 2 s of wall time
        // that is 75 percent.
        const double cpu = static_cast<double>(stat.cpu_ticks - before->second.cpu_ticks) /
                           static_cast<double>(ticks_per_second_);
        return cpu / wall * 100.0;
    }

    const int self_;
    const long ticks_per_second_;
    std::map<int, Reading> last_;
};

}  // namespace

std::unique_ptr<ProcessTreeCpu> open_own_process_tree_cpu() { return std::make_unique<ProcProcessTreeCpu>(); }

}  // namespace quillora::platform
