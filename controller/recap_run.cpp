// The recap run: the common tail of every road to a recap.
#include "controller/controller.h"
#include "engine/recap/cloud_session_copy.h"
#include "engine/recap/openai_client.h"
#include "engine/recap/recap_pipeline.h"

namespace quillora::controller {

void Controller::_run_recap(const audio::AudioTrack& audio, const std::filesystem::path& wav_path,
                            const std::optional<std::filesystem::path>& video_path, const std::string& ts) {
    std::shared_ptr<recap::OpenAIClient> run_client;
    {
        // The lock covers only the state changes, not the long transcription below.
        std::lock_guard lock(_lock);
        set_phase_locked(WORKING);
        error.clear();
        if (!client) client = services_.make_client();
        // This copy keeps the client alive for the whole run, as saving a new key may replace the
        // member meanwhile.
        run_client = client;
    }
    push_status(ts, "transcribing");
    recap::RecapResult result;
    try {
        result = recap::transcribe_and_recap(run_client.get(), audio, wav_path, ts,
                                             [this](const std::string& s, int i, int n) { _set_step(s, i, n); });
    } catch (const recap::RecapError& e) {
        // Nothing is uploaded after a failed recap; other exceptions pass on to the caller.
        _fail(e.what());
        return;
    }
    _set_step("uploading");
    recap::upload_session_to_cloud(wav_path, video_path, result.recap_path, result.transcript_path);
    push_status(ts, "done", result.recap);
    std::lock_guard lock(_lock);
    set_phase_locked(DONE);
    step.clear();
    // The session is dropped here, so result_ts is what still names the finished one.
    result_ts = ts;
    session.reset();
}

}  // namespace quillora::controller
