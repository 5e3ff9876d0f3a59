/*
 * Runs the speaker-detection script in a child Python process and turns its JSON answer into
 * speaker turns. The script goes to a temporary file, the token through standard input, and the
 * child's outcome is checked in a fixed order: not started, timed out, failed exit, and only then
 * its output. Parsing is all or nothing, so one malformed turn discards the whole list.
 */
#include <charconv>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/common/process.h"
#include "engine/common/secret_mask.h"
#include "engine/common/strprintf.h"
#include "engine/common/temp_file.h"
#include "engine/common/temp_names.h"
#include "engine/common/text.h"
#include "engine/foundation/tool_discovery.h"
#include "engine/recap/diarization.h"
#include "engine/recap/diarization_script.h"

namespace quillora::recap {

namespace {

// Python's float(): numbers, booleans and texts that spell a decimal number. The text is read
// without regard to the process locale (a window toolkit may set one with a decimal comma).
double to_seconds(const nlohmann::json& item) {
    if (item.is_boolean()) return item.get<bool>() ? 1.0 : 0.0;
    if (item.is_number()) return item.get<double>();
    if (item.is_string()) {
        const std::string text = common::trim(item.get<std::string>());
        std::string_view number = text;
        // std::from_chars accepts a minus sign but no plus, so the plus is dropped by hand: "+1.5"
        // reads as 1.5, while "+-1.5" becomes empty and is refused below.
        if (number.starts_with('+')) {
            number.remove_prefix(1);
            if (number.starts_with('-')) number = {};  // one sign only
        }
        double value = 0.0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The number must span the whole text, so "1.5s" is refused rather than read as 1.5.
        if (!number.empty() && ec == std::errc() && end == number.data() + number.size()) return value;
    }
    throw std::runtime_error("could not convert to float: " + item.dump());
}

// A label that is not text becomes its JSON spelling, so the number 3 gives "3".
std::string to_label(const nlohmann::json& item) {
    return item.is_string() ? item.get<std::string>() : item.dump();
}

// Turns keep the order of the output; the sort by start happens in the script, not here.
std::vector<SpeakerTurn> parse_turns(const std::string& output) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(common::trim(output));
    } catch (const nlohmann::json::exception& e) {
        // Rethrown because the JSON library's exceptions do not derive from std::runtime_error,
        // which is what callers are promised.
        throw std::runtime_error(std::string("Invalid diarization output: ") + e.what());
    }
    if (!parsed.is_array()) throw std::runtime_error("Invalid diarization output: not a JSON array");
    std::vector<SpeakerTurn> turns;
    for (const auto& element : parsed) {
        // Checked before the indexing below, which relies on exactly three elements.
        if (!element.is_array() || element.size() != 3)
            throw std::runtime_error("Invalid diarization turn: " + element.dump());
        turns.push_back({to_seconds(element[0]), to_seconds(element[1]), to_label(element[2])});
    }
    return turns;
}

}  // namespace

std::vector<SpeakerTurn> run_diarization(const std::filesystem::path& wav_path, const std::string& hf_token,
                                         std::chrono::milliseconds time_limit) {
    auto real_py = foundation::_get_real_python();
    if (!real_py || real_py->empty())
        throw std::runtime_error("Python non trovato sul sistema — impossibile eseguire la diarization.");

    common::RunResult result;
    {
        // The file must outlive the child, so it is scoped around run_process, which also covers
        // an exception.
        common::TempFile script(std::filesystem::temp_directory_path(), common::TEMP_DIARIZATION, ".py",
                                DIARIZATION_SCRIPT);
        common::SpawnOptions options;
        // The token is absent from the arguments because other processes may be able to list a
        // command line.
        options.argv = {real_py->string(), script.path().string(), wav_path.string()};
        options.stdin_mode = common::StreamMode::Pipe;
        options.stdout_mode = common::StreamMode::Pipe;
        options.stderr_mode = common::StreamMode::Pipe;
        // The newline ends the script's readline for the token.
        result = common::run_process(std::move(options), time_limit, hf_token + "\n");
    }  // the script is removed here, whatever the child did

    if (!result.started)
        throw std::runtime_error(result.error.empty() ? "Cannot start " + real_py->string() : result.error);
    if (result.timed_out)
        throw std::runtime_error(common::strprintf("Diarization timed out after %g seconds",
                                                   std::chrono::duration<double>(time_limit).count()));
    if (result.exit_code != 0) {
        // The model hub's errors may quote what they were given; the token stays out of messages.
        std::string message = common::mask_secret(common::trim(result.err), hf_token);
        throw std::runtime_error(message.empty() ? "Errore diarization (subprocess)" : message);
    }
    return parse_turns(result.out);
}

}  // namespace quillora::recap
