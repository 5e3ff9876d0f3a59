// The archive queries over a large archive whose files are in the page cache: the list with and
// without a search text, and the detail of a session with a 3-hour transcript.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/support/bench_engine.h"
#include "bench/support/process_memory.h"
#include "controller/controller.h"
#include "engine/audio/wav_file.h"
#include "engine/common/session_timestamp.h"
#include "engine/foundation/paths.h"
#include "engine/recap/archive.h"
#include "engine/recap/archive_scan.h"

namespace {

using namespace quillora;
namespace fs = std::filesystem;

// User and system time of the whole process, all threads together, in milliseconds: 1 s and
// 250,000 us give 1250.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Writing 5 here makes Linux set the peak (VmHWM) back to the present resident size. The temporary
// stream closes at the end of the statement, so the reset has happened when the function returns.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lines of a plausible transcript, about 60 characters each, with accented letters.
std::string transcript_text(std::size_t bytes, int seed) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line)
        text += "[" + std::to_string(line) + "] Speaker " + std::to_string(line % 3) +
                ": però il preventivo numero " + std::to_string(seed * 7 + line) + " è ancora aperto\n";
    return text;
}

// The filler of 1500 characters makes up most of the text, so recaps differ in size only by the
// digits of i.
std::string recap_text(int i) {
    return "--- TITOLO ---\nRiunione " + std::to_string(i) + "\n\n--- IN BREVE ---\n**Il budget del progetto " +
           std::to_string(i) + " è approvato.**\n\n--- ARGOMENTI TRATTATI ---\n" + std::string(1500, 'x') +
           "\n\n--- VERSIONE BREVE PER EMAIL ---\nCiao,\nil budget è approvato.\n";
}

// Times `fn` over `rounds` calls, which must be at least 1. `fn` returns a number that is printed
// as the answer's size; the last round's value is kept.
template <class Fn>
void measure(const char* name, int rounds, Fn fn) {
    fn();  // the files into the page cache
    std::vector<double> ms;
    // Taken after the warm-up call and before the peak is reset, so the printed growth is what the
    // timed rounds add to a process that has already done the work once.
    const double rss_before = bench::status_mib("VmRSS");
    reset_peak_memory();
    std::size_t answer_bytes = 0;
    const double cpu_before = cpu_ms();
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        answer_bytes = fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // An average over the rounds, unlike the median beside it; work spread over several threads
    // can make it larger than the elapsed time.
    const double cpu_per_call = (cpu_ms() - cpu_before) / rounds;
    // Sorting puts the minimum first and the median in the middle: index 4 of 9 rounds, 10 of 21.
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s median %7.1f ms  min %7.1f ms  CPU %7.1f ms  answer %7.1f KiB  peak RSS +%.1f MiB\n", name,
                ms[ms.size() / 2], ms.front(), cpu_per_call, answer_bytes / 1024.0, bench::status_mib("VmHWM") - rss_before);
}

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 5000;
    testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 2;
    // The folders must exist before the loop below, as an output stream creates a file but not its
    // directory.
    for (const fs::path& dir : {foundation::RECORDINGS_DIR, foundation::RECAPS_DIR, foundation::TRANSCRIPTS_DIR})
        fs::create_directories(dir);

    const audio::AudioTrack one_second(16000, 0.1f);
    // A fixed start instead of the present time, so each run builds its sessions, one hour apart,
    // from the same times.
    const std::time_t base = 1700000000;
    for (int i = 0; i < sessions; ++i) {
        const std::string ts = common::format_session_timestamp(base + i * 3600);
        audio::save_wav(one_second, foundation::RECORDINGS_DIR / ("call_" + ts + ".wav"));
        write(foundation::RECAPS_DIR / ("recap_" + ts + ".txt"), recap_text(i));
        write(foundation::TRANSCRIPTS_DIR / ("transcript_" + ts + ".txt"), transcript_text(8 * 1024, i));
    }
    // One hour before the first session of the loop, which is where i = -1 would fall; the texts
    // below use -1 for the same reason.
    const std::string long_ts = common::format_session_timestamp(base - 3600);
    audio::save_wav(one_second, foundation::RECORDINGS_DIR / ("call_" + long_ts + ".wav"));
    write(foundation::RECAPS_DIR / ("recap_" + long_ts + ".txt"), recap_text(-1));
    // Three hours of speech: about 27,000 words.
    write(foundation::TRANSCRIPTS_DIR / ("transcript_" + long_ts + ".txt"), transcript_text(180 * 1024, -1));
    std::printf("%d sessions (1 s WAV, 2 KiB recap, 8 KiB transcript each)\n", sessions);

    controller::Controller c;
    // Turning the answer into text is part of what is timed, so these figures cover building the
    // JSON and writing it out.
    const auto size_of = [](const nlohmann::ordered_json& j) { return j.dump().size(); };
    measure("list_sessions()", 9, [&] { return recap::list_sessions().size(); });
    measure("archive scan (names, no paths)", 9, [&] { return recap::ArchiveScan().size(); });
    // Adding up the sizes gives the reads a result that is used; the list itself is built again in
    // each round and is part of the time.
    measure("read every recap", 5, [&] {
        std::size_t n = 0;
        for (const auto& s : recap::list_sessions()) n += controller::Controller::_read(s.recap).size();
        return n;
    });
    measure("wav durations", 5, [&] {
        double n = 0;
        for (const auto& s : recap::list_sessions()) n += recap::wav_duration_seconds(s.wav);
        return std::size_t(n);
    });
    measure("sessions()", 9, [&] { return size_of(c.sessions()); });
    // A text that the transcripts do contain: the first line of session 1 has number 7, that of
    // session 10 has 70.
    measure("sessions(\"preventivo numero 7\")", 9, [&] { return size_of(c.sessions("preventivo numero 7")); });
    // A text that none of the generated recaps or transcripts contains.
    measure("sessions(\"NIENTE DI SIMILE\")", 9, [&] { return size_of(c.sessions("NIENTE DI SIMILE")); });
    measure("sessions(\"\", only without recap)", 9, [&] { return size_of(c.sessions("", true)); });
    measure("session_detail(3-hour transcript)", 21, [&] { return size_of(c.session_detail(long_ts)); });
    // _Exit need not write out buffered output, so without this the figures could be lost when
    // they go to a file or pipe.
    std::fflush(stdout);
    // With an error code the removal reports a failure instead of throwing, and the bench still
    // ends normally.
    std::error_code ignored;
    fs::remove_all(home.path(), ignored);  // the exit below runs no destructor, the folder's included
    std::_Exit(0);  // no static destructor under the controller's threads
}
