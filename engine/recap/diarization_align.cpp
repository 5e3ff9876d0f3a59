#include <algorithm>
#include <utility>

#include "engine/common/text.h"
#include "engine/recap/diarization.h"

namespace quillora::recap {

namespace {

// The speaker with the most overlap with [start, end]; on equal totals the one that overlapped
// first in the turn list. "" when no turn overlaps.
std::string _dominant_speaker(double start, double end, const std::vector<SpeakerTurn>& diarization) {
    std::vector<std::pair<std::string, double>> totals;  // in order of first overlap
    for (const auto& turn : diarization) {
        double overlap = std::min(end, turn.end) - std::max(start, turn.start);
        if (overlap <= 0) continue;
        auto found = std::find_if(totals.begin(), totals.end(),
                                  [&](const auto& total) { return total.first == turn.speaker; });
        if (found == totals.end()) totals.emplace_back(turn.speaker, overlap);
        else found->second += overlap;
    }
    const std::pair<std::string, double>* best = nullptr;
    for (const auto& total : totals)
        if (!best || total.second > best->second) best = &total;
    return best ? best->first : std::string();
}

std::string join_trimmed(const std::vector<std::string>& texts) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += common::trim(texts[i]);
    }
    return joined;
}

}  // namespace

std::string align_speakers(const WhisperSegments& whisper_segments, const std::vector<SpeakerTurn>& diarization,
                           const std::string& speaker_label) {
    if (diarization.empty()) {
        std::vector<std::string> texts;
        for (const auto& segment : whisper_segments) texts.push_back(segment.text);
        return join_trimmed(texts);
    }

    // Speakers are numbered in the order their lines are written, whatever the model calls them.
    std::vector<std::string> numbered;
    auto _speaker_num = [&](const std::string& sid) {
        auto found = std::find(numbered.begin(), numbered.end(), sid);
        if (found == numbered.end()) found = numbered.insert(numbered.end(), sid);
        return static_cast<int>(found - numbered.begin()) + 1;
    };

    std::string transcript;
    std::string current_speaker;
    std::vector<std::string> run;
    auto write_run = [&] {
        if (current_speaker.empty()) return;  // text no speaker claims is left out
        if (!transcript.empty()) transcript += '\n';
        transcript += speaker_label + " " + std::to_string(_speaker_num(current_speaker)) + ": " + join_trimmed(run);
    };

    bool first = true;
    for (const auto& segment : whisper_segments) {
        std::string speaker = _dominant_speaker(segment.start, segment.end, diarization);
        if (!first && speaker == current_speaker) {
            run.push_back(segment.text);
            continue;
        }
        write_run();
        current_speaker = std::move(speaker);
        run = {segment.text};
        first = false;
    }
    write_run();
    return transcript;
}

}  // namespace quillora::recap
