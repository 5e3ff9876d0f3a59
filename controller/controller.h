#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "controller/interrupted_calls.h"
#include "controller/phases.h"
#include "controller/records.h"
#include "controller/session_services.h"
#include "controller/view_records.h"
#include "engine/audio/audio_track.h"
#include "engine/common/event.h"
#include "platform/process_cpu.h"

namespace quillora::common {
class SessionTimestampClaim;
}

namespace quillora::controller {

// The session controller: drives the one call in progress from its start to its recap and publishes
// its live state to the page as a Snapshot. One per window run, alive for the whole process.
//
// Locking: `_lock` (re-entrant) guards every field below except `phase` (an atomic, so that `busy`
// never waits), `_choice_event` (synchronises itself) and `_proc` (written only by the constructor).
// Writers of `phase` hold `_lock`. Lock order: `_lock` first, then leaf locks (settings, probe
// cache, status store); nothing here waits, stops a recorder, writes a file or pushes a status to
// the extension while holding `_lock`, except `start`, which holds it while it opens the devices.
// Page actions answer an OpResult and let no failure out unless their comment says so.
class Controller {
public:
    Controller();                                 // the program's own services
    explicit Controller(SessionServices services);
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // --- live state ---------------------------------------------------------------------------
    // Whether the phase is one of BUSY or a call is held unsaved for want of space (`retry_save`):
    // no new recording or recap may start and the window stays open. Reads atomics, without the lock.
    bool busy() const;
    // Recording seconds without pauses; 0.0 outside recording and paused. The caller holds `_lock`.
    double elapsed() const;
    // CPU share of the whole PC taken by this process and its descendants, one decimal; a number is
    // served for 2 s, none (facility missing or a failed sample) is sampled again next time.
    // The caller holds `_lock`. Never throws.
    std::optional<double> _cpu_percent();
    // Under `_lock`: the Snapshot; the one-shot notice is reported once and then emptied.
    Snapshot snapshot();
    // Under `_lock`: from done or error back to idle (error and step emptied); otherwise nothing, and
    // nothing while a call is held unsaved (only `retry_save` or its discard ends that error).
    void ack();
    // Under `_lock`: step and its two counters, together. Also the recap run's progress callback.
    void _set_step(const std::string& step, int i = 0, int n = 0);

    // "%Y%m%d_%H%M%S" as "%d/%m/%Y %H:%M"; anything else comes back unchanged.
    static std::string _ts_label(const std::string& ts);
    // The whole file as UTF-8 text with line ends made "\n"; "" for no path or on any failure.
    static std::string _read(const std::optional<std::filesystem::path>& path);

    // --- start screen -------------------------------------------------------------------------
    // The device list and remembered choices. Takes no lock; each detection failure is logged as a
    // warning and leaves its part empty. A stored preference of the wrong kind falls back to its
    // default with a warning. Never throws.
    Devices devices();
    // Stores the microphone's name, the video choice and the monitor in the settings and saves them.
    // Called by `start` with `_lock` held. Never throws (a failure is logged, nothing is changed).
    void _remember_prefs(std::optional<int> mic_index, bool video, int monitor);

    // --- the live call ------------------------------------------------------------------------
    // Refuses at once while busy ("err_busy") or without a client ("err_no_key"); else asks whether
    // ffmpeg can capture (without the lock), then under `_lock` tests again, remembers the choices,
    // starts the audio recorder (its failure text is the answer's error), then the screen recorder
    // when video, and enters "recording".
    OpResult start(std::optional<int> mic_index, bool video, int monitor);
    // The refusal of a start in the present state, if any. Under `_lock`.
    std::optional<OpResult> _start_refusal_locked() const;
    // {"ok": true, "phase": the phase after the call}, in every phase. Under `_lock`.
    OpResult toggle_pause();
    // From recording or paused: asks the screen recorder to finish, enters "saving" and hands both
    // recorders to a session worker; {"ok": false} (no text) in any other phase. Takes `_lock` for the
    // change of phase only; `_lock` must not be held (it starts a worker).
    OpResult stop();

    // --- calls at risk (calls_at_risk.cpp) ----------------------------------------------------
    // Saves a call whose WAV found no room on the disk (held since, phase "error" with `err_disk_full`):
    // enters "saving" and hands it to a worker, which goes on as after a stop (merge, choice), or holds
    // it again. {"ok": false} (no text) when no call is held or the phase is not "error". `_lock` must
    // not be held.
    OpResult retry_save();
    // The user's discard of the held call (`decide("discard")` in "error"): its spool and raw video
    // are deleted and the phase goes idle with the notice "discarded". False when no call is held or
    // the phase is not "error". `_lock` must not be held.
    bool discard_held_call();
    // The program is about to end: a recording is stopped as `stop` does, a held call is tried once
    // more, and either is waited for until its WAV is on disk (or held for want of space, or failed),
    // at most limit_seconds. Never throws; `_lock` must not be held.
    void finish_before_exit(double limit_seconds);

    // --- interrupted calls (interrupted_call_notices.cpp) ----------------------------------------
    // Tells the page of the calls saved at start from earlier runs' spools and of the spools set aside
    // unread: one notice each, each given by a snapshot that has no other notice to give, with its
    // values in "notice_args". Takes `_lock`.
    void tell_interrupted_calls(const std::vector<InterruptedCall>& calls);

    // --- end of call --------------------------------------------------------------------------
    // The session worker's body after `stop`: stops the audio, writes call_<ts>.wav, waits for the
    // screen recorder, merges, then `_ask_and_process`. Runs under `_guard`; takes `_lock` only for
    // short changes of state.
    void _finish_recording(std::shared_ptr<AudioCapture> recorder, std::shared_ptr<screen::ScreenRecorder> video);
    // Publishes the session's figures, enters "choice", waits for `decide` and carries the choice
    // out ("discard", "keep", or `_run_recap`). A live session must be present. video_seconds: the
    // recording seconds a video covers that stopped before the call did (the session's
    // "video_seconds"). Throws on file failures (left to `_guard`).
    void _ask_and_process(const audio::AudioTrack& audio, const std::filesystem::path& wav_path,
                          const std::optional<std::filesystem::path>& video_path, const std::string& ts,
                          std::optional<double> video_seconds = std::nullopt);
    // The page's end-of-call answer: "recap", "keep" or "discard" (a value that is no text is never
    // one). {"ok": true} when accepted, {"ok": false} otherwise; exactly one per question. "discard"
    // is also the answer for a call held unsaved (`discard_held_call`). Takes `_lock`.
    OpResult decide(const nlohmann::json& choice);
    // Runs fn on the calling thread; any failure is logged at critical level as "<name> crashed:" and
    // ends in `_fail("Errore imprevisto: " + its text)`. Only a thread cancellation passes through.
    void _guard(const char* name, const std::function<void()>& fn);
    // Enters "error" with msg (logged as "session error: %s") and tells the extension when a live
    // session names a ts. Session, notice, counters and recorder references stay. Takes `_lock` for the
    // change of state and tells the extension after letting it go; `_lock` must not be held.
    void _fail(const std::string& msg);

    // --- recap run (its own unit) -------------------------------------------------------------
    // Transcribes and recaps one saved session on the calling worker, ending in "done" or, through
    // `_fail`, in "error". Other failures reach the worker's `_guard`.
    void _run_recap(const audio::AudioTrack& audio, const std::filesystem::path& wav_path,
                    const std::optional<std::filesystem::path>& video_path, const std::string& ts);

    // Starts a session worker (a detached thread) running body under `_guard`. False, with the
    // failure logged, when the thread cannot be started; `_lock` must not be held.
    bool _start_session_worker(const char* name, std::function<void()> body, std::string* failure = nullptr);

    // --- recap requests (recap_requests.cpp) --------------------------------------------------
    // The recap of an archived recording: refuses while busy ("err_busy") or when ts names no WAV
    // in the recordings folder (nor an upload's kept original, which the worker converts first, its
    // failure ending in "error" with the conversion's text) or could name a file outside it
    // ("err_wav_read"); else enters
    // "working" with an "archive" live session and starts a worker, answering {"ok": true} once it
    // runs. A worker that cannot start ends in "error" and answers that text. Never throws. Takes `_lock`
    // for the busy test and the change of phase; `_lock` must not be held.
    OpResult generate_recap(const std::string& ts);
    // The browser extension's upload (its service's request thread). While busy: logged, "saved" for
    // the extension and the notice "extension_saved", nothing else. Otherwise enters "saving" with an
    // "extension" live session and starts the worker that asks the end-of-call question. Never throws.
    // Takes `_lock` like generate_recap; `_lock` must not be held.
    void on_extension_recording(const std::filesystem::path& wav_path,
                                const std::optional<std::filesystem::path>& video_path, const std::string& ts);
    // generate_recap for the extension service: nothing when the run started, else the refusal's text.
    std::optional<std::string> on_extension_generate_recap(const std::string& ts);

    // --- archive (archive_queries.cpp); no lock, nothing written --------------------------------
    // The archive list, newest first, narrowed by a search text (recap and transcript, Unicode
    // lower case, substring) and to sessions without a recap. Throws when a folder cannot be read.
    nlohmann::ordered_json sessions(const std::optional<std::string>& query = "", bool only_without_recap = false);
    // One session's detail; null when no archived session has ts (an unsafe ts names none).
    SessionDetail session_detail(const std::string& ts);
    // {"wav", "video", "recap", "transcript"}: the session's paths, each null when it has none.
    nlohmann::ordered_json session_files(const std::string& ts);

    // --- archive edits (archive_edits.cpp) ------------------------------------------------------
    // (recap path, nothing), or (nothing, refusal): "err_busy" while the controller is busy with
    // ts, "no_recap_to_save" when the session has no recap. Takes `_lock`; its callers hold it as well
    // until the recap file is written, so that the answer still holds while they write.
    std::pair<std::optional<std::filesystem::path>, std::optional<OpResult>> _recap_editable(const std::string& ts);
    // Writes the user's title and body over the recap ("err_recap_empty" for a blank body), then
    // starts the WebDAV copy of it. File failures throw.
    OpResult save_recap(const std::string& ts, const std::optional<std::string>& title,
                        const std::optional<std::string>& body);
    // Puts the first AI version back ("no_recap_to_save" when none is kept). File failures throw.
    OpResult restore_recap(const std::string& ts);
    // Deletes the session's listed files and its kept first version ("err_busy" while the controller
    // is busy with it), all under one hold of `_lock`; an unknown ts deletes nothing. A file that
    // cannot be deleted throws; one already gone counts as deleted.
    OpResult delete_session(const std::string& ts);
    // Deletes the audio and video of every session but the one the controller is busy with:
    // {"ok": true, "files", "bytes"}. Each session's busy test and the deletion of its two files are
    // made under one hold of `_lock`, so that a run or an upload that claims the session meanwhile
    // keeps its media. A file that cannot be deleted throws; one that vanished counts nothing.
    OpResult free_space();
    // Bytes of the regular files directly in the recordings, recaps and transcripts folders; a file
    // that vanishes while counted adds nothing. Throws when a folder cannot be read.
    std::uintmax_t archive_size();
    // Whether the controller is busy with the session ts. The caller holds `_lock`.
    bool _busy_with_locked(const std::string& ts) const;
    // Starts the WebDAV copy of a saved or restored recap on a thread of its own; a thread that
    // cannot start is logged. Never throws.
    void start_recap_cloud_copy(const std::filesystem::path& recap_path);

    // --- settings (settings_operations.cpp); no lock but for replacing `client` ----------------
    SettingsView settings();
    // Checks the whole update (a map; cloud texts are texts or null) and throws
    // std::invalid_argument before changing anything when it is not; a cloud text longer than the
    // settings file can hold answers "err_settings_too_long", nothing changed; then applies and
    // saves it, answering "err_settings_save" with the reason when the file was not written (the
    // settings in memory and on disk then stay as they were).
    OpResult save_settings(const nlohmann::json& data);
    // Stores a key that starts with the service's secret-key prefix and is no longer than
    // MAX_OPENAI_KEY_CHARS ("wizard_err_too_long") and rebuilds `client` from it; a key that cannot
    // be stored answers "wizard_err_save" with the reason, which "detail" also holds apart.
    // Takes `_lock` only to replace `client`.
    OpResult save_api_key(const std::optional<std::string>& key);
    // Asks the service for its model list with the given key (or the current one); short limits.
    // A refusal answers the service's text with its "status" (0: no answer came).
    OpResult test_api_key(const std::optional<std::string>& key = "");
    // Uploads a probe file to the form's WebDAV folder. The stored password stands in for a blank
    // one only when the form names the stored URL and user. A failed upload answers no text but
    // what to "check" ("address", "login" or "folder", when the outcome points at one) and a
    // "detail" (the answer's HTTP status, or the transport's reason).
    OpResult test_cloud(const nlohmann::json& cloud);

    // --- fields -------------------------------------------------------------------------------
    mutable std::recursive_mutex _lock;
    std::atomic<Phase> phase{IDLE};
    std::string step;
    int step_i = 0;
    int step_n = 0;
    std::string error;
    std::string notice;   // "kept", "discarded", "extension_saved"; emptied by every snapshot
    std::optional<LiveSession> session;
    std::string result_ts;
    std::shared_ptr<recap::OpenAIClient> client;
    std::shared_ptr<AudioCapture> _recorder;
    std::shared_ptr<screen::ScreenRecorder> _video;
    double _rec_start = 0.0;
    double _paused_total = 0.0;
    std::optional<double> _pause_t0;
    std::optional<std::string> _choice;
    common::Event _choice_event;
    std::pair<double, std::optional<double>> _cpu_cache{0.0, std::nullopt};
    std::unique_ptr<platform::ProcessTreeCpu> _proc;

    // Phase changes made by the controller's operations; the caller holds `_lock`.
    void set_phase_locked(Phase next) { phase.store(next); }

    const SessionServices& services() const { return services_; }

private:
    // A stopped call on its way to its WAV: the mixed track and what it still needs.
    struct StoppedCall {
        audio::AudioTrack audio;
        std::optional<double> origin;
        std::shared_ptr<AudioCapture> recorder;  // holds the spool until the WAV is written
        std::shared_ptr<screen::ScreenRecorder> video;
        std::string ts;
        std::shared_ptr<common::SessionTimestampClaim> claim;
        // Recording seconds the screen video covers when it stopped on its own before the call did.
        std::optional<double> video_seconds;
        int failed_saves = 0;  // attempts at its WAV that found no room
    };
    // Writes the call's WAV, merges its video and asks the end-of-call question; a WAV that finds no
    // room holds the call (`held_call_`) in "error" instead. On the session worker. `audio_settled_`
    // is set however it ends, before the phase leaves "saving".
    void _save_call(std::shared_ptr<StoppedCall> call);
    // The call's WAV written (its path), or nothing (with the failure's text in no_room) when the
    // disk has no room for it even after the call's own spool gave up its room. Other failures
    // throw. On the session worker.
    std::optional<std::filesystem::path> write_call_wav(StoppedCall& call, std::string& no_room);
    // Lets the recorders and the timestamp's claim go, under `_lock`.
    void clear_recorders();
    // Holds call for `retry_save` and enters "error" with `err_disk_full`. On the session worker.
    void hold_for_retry(std::shared_ptr<StoppedCall> call, const std::string& why);
    // When no notice is due, makes the next told interrupted call the notice and answers its values
    // (else null). The caller holds `_lock`.
    nlohmann::ordered_json take_interrupted_call_notice_locked();
    // Notices of interrupted calls still to give, {"notice", "args"} each; guarded by `_lock`.
    std::deque<nlohmann::ordered_json> interrupted_call_notices_;
    // Replaces the held call (none: nothing held). The caller holds `_lock`.
    void set_held_call_locked(std::shared_ptr<StoppedCall> call);
    // Whether the screen recording has stopped on its own; if so, notes once how far into the
    // recording it went, with a warning and, when tell_user, the notice "video_stopped". The caller
    // holds `_lock` in "recording" or "paused".
    void note_video_stopped_locked(bool tell_user);

    // The end of a call whose worker could not start: the recorders stopped, what was captured
    // saved, then "error" with the failure's text.
    void _finish_without_worker(const std::shared_ptr<AudioCapture>& recorder,
                                const std::shared_ptr<screen::ScreenRecorder>& video, const std::string& failure);
    // The live session's "ts"; throws std::runtime_error when there is no live session.
    std::string live_session_ts() const;
    // Writes the track as call_<ts>.wav in the recordings folder (made when missing); its path.
    std::filesystem::path save_session_wav(const audio::AudioTrack& audio, const std::string& ts);
    void push_status(const std::string& ts, const std::string& state,
                     const std::optional<std::string>& recap = std::nullopt,
                     const std::optional<std::string>& error = std::nullopt) const;

    SessionServices services_;
    // The live recording's timestamp, held against other copies of the program until the session
    // worker has written its files (let go with the recorder references). Guarded by `_lock`.
    std::shared_ptr<common::SessionTimestampClaim> ts_claim_;
    // A call whose WAV could not be written for want of space; guarded by `_lock`.
    std::shared_ptr<StoppedCall> held_call_;
    // Whether held_call_ is set, for `busy` without the lock; written with held_call_.
    std::atomic<bool> call_held_{false};
    // Set while no recorded call waits for its WAV (none started, or written, held, or failed).
    common::Event audio_settled_;
    // The recording seconds at which the live call's screen recording was seen to have stopped on
    // its own; none while it goes on. Guarded by `_lock`.
    std::optional<double> video_stopped_at_;
};

// The folder of the browser extension: "chrome-extension" beside the program, whether or not it exists.
std::filesystem::path _extension_dir();

}  // namespace quillora::controller
