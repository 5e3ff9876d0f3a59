#include "engine/recap/diarization_script.h"

namespace quillora::recap {

// Libraries sometimes print progress to standard output; it goes to standard error instead, so the
// JSON line stays the only thing the parent reads there.
const std::string_view DIARIZATION_SCRIPT = R"PY(import contextlib
import json
import sys

from pyannote.audio import Pipeline


def main():
    wav_path = sys.argv[1]
    token = sys.stdin.readline().rstrip("\r\n")
    with contextlib.redirect_stdout(sys.stderr):
        pipeline = Pipeline.from_pretrained("pyannote/speaker-diarization-3.1", use_auth_token=token)
        diarization = pipeline(wav_path)
        turns = []
        for turn, _track, speaker in diarization.itertracks(yield_label=True):
            turns.append([float(turn.start), float(turn.end), str(speaker)])
    turns.sort(key=lambda t: t[0])
    sys.stdout.write(json.dumps(turns) + "\n")
    sys.stdout.flush()


main()
)PY";

}  // namespace quillora::recap
