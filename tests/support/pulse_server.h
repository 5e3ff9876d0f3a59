#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/common/process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

// A private PulseAudio server for one test: its own runtime folder and socket, not the system's,
// with null sinks given as "name" or "name rate=48000 channels=2". Clients of this process (libpulse
// and ALSA's pulse plugin) reach it through PULSE_SERVER while the object lives; it is killed at the end.
class PulseServer {
public:
    explicit PulseServer(const std::vector<std::string>& null_sinks)
        : runtime_env_("XDG_RUNTIME_DIR", runtime_.path().c_str()),
          socket_(runtime_ / "native"),
          server_env_("PULSE_SERVER", ("unix:" + socket_.string()).c_str()) {
        common::SpawnOptions options;
        options.argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--disable-shm=yes", "--system=no", "--log-target=stderr",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()};
        for (const auto& sink : null_sinks) options.argv.push_back("--load=module-null-sink sink_name=" + sink);
        options.stderr_mode = common::StreamMode::File;
        options.stderr_file = runtime_ / "server.log";
        server_.emplace(common::Child::spawn(options));
        wait_until_ready();
    }

    // Runs a command of pulseaudio-utils (pactl, paplay) against this server; throws when it fails.
    void run(std::vector<std::string> argv, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        common::SpawnOptions options;
        options.argv = std::move(argv);
        options.stderr_mode = common::StreamMode::Pipe;
        const auto r = common::run_process(options, limit);
        if (!r.started || r.timed_out || r.exit_code != 0)
            throw std::runtime_error(options.argv[0] + " failed: " + r.error + r.err);
    }

    // Adds an input source (no monitor) named `name`, shown as `description`, that carries what the
    // source `master` carries (a sink's monitor, say).
    void add_input(const std::string& name, const std::string& master, const std::string& description) const {
        run({"pactl", "load-module", "module-remap-source", "source_name=" + name, "master=" + master,
             "source_properties='device.description=\"" + description + "\"'"});
    }

    // Adds an input source that hears a steady tone of hz, as a microphone always hears something.
    void add_tone_input(const std::string& name, int hz, const std::string& description) const {
        run({"pactl", "load-module", "module-sine-source", "source_name=" + name, "rate=48000",
             "frequency=" + std::to_string(hz), "source_properties='device.description=\"" + description + "\"'"});
    }

    // Starts a command without waiting for it.
    common::Child start(std::vector<std::string> argv) const {
        common::SpawnOptions options;
        options.argv = std::move(argv);
        return common::Child::spawn(options);
    }

private:
    void wait_until_ready() {
        bool ready = false;
        eventually([&] { return (ready = answers()) || !server_->running(); }, std::chrono::seconds(20),
                   std::chrono::milliseconds(50));
        if (!ready) throw std::runtime_error("PulseAudio did not start; see " + (runtime_ / "server.log").string());
    }

    bool answers() const {
        if (!std::filesystem::exists(socket_)) return false;
        common::SpawnOptions probe;
        probe.argv = {"pactl", "info"};
        const auto r = common::run_process(probe, std::chrono::seconds(5));
        return r.started && !r.timed_out && r.exit_code == 0;
    }

    TempDir runtime_;
    ScopedEnv runtime_env_;
    std::filesystem::path socket_;
    ScopedEnv server_env_;
    std::optional<common::Child> server_;
};

}  // namespace quillora::testing
