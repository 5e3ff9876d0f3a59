/*
 * Plays a session controller in memory, so that the page can go through a call, its recap, the
 * archive and the settings with scripted answers. Page requests set phase_, step_ and session_;
 * each snapshot then moves a started call one tick further, through saving, choice and working,
 * until finish_recap_locked stores a recap in archive_ or sets an error. All of that state is
 * guarded by mutex_, which is not recursive: a public method takes it once and hands over to the
 * _locked helpers, and must not call another public method while holding it. Page requests are
 * logged before they are checked, so refused ones appear in calls() too.
 */
#include "tests/page/scripted_operations.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <unicode/unistr.h>

#include "engine/foundation/ui_strings.h"

namespace quillora::testing {

namespace {

using Json = app::SessionOperations::Json;

// Phases in which a new call or recap is refused. "idle", "done" and "error" are left out, yet an
// error with held_ set still counts as busy, see busy_locked.
const std::vector<std::string> BUSY = {"recording", "paused", "saving", "choice", "working"};
// Also the allowed values for save_settings: a model that is not in this list is ignored.
const std::vector<std::string> MODELS = {"gpt-5.6-sol", "gpt-5.6-sol-mini", "gpt-5.4"};

// Goes through ICU because text is UTF-8: a bytewise lowering would miss accented letters, so È
// would not match è in a search. toUTF8String appends, so out has to start empty.
std::string lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, as substr with npos as its start would throw.
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Splits at "\n" only: a final newline adds no empty last line, and a "\r" stays at the end of its
// line until the caller trims it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line of the summary section; the section after the e-mail heading.
std::string summary_of(const std::string& body) {
    bool after = false;
    for (const auto& line : lines_of(body)) {
        const std::string l = trim(line);
        if (l.rfind("---", 0) == 0) {
            // Headings are matched by a word they contain, so the text around it may vary. Once
            // set, the flag survives later headings.
            after = after || l.find("BREVE") != std::string::npos;
            continue;
        }
        if (after && !l.empty()) return l;
    }
    return "";
}

std::string email_of(const std::string& body) {
    std::string out;
    bool inside = false;
    for (const auto& line : lines_of(body)) {
        const std::string l = trim(line);
        if (l.rfind("---", 0) == 0) {
            // The section ends at the next heading of any kind; without one it runs to the end of
            // the body.
            if (inside) break;
            inside = l.find("EMAIL") != std::string::npos;
            continue;
        }
        // Adds the untrimmed line, so indentation and blank lines inside the e-mail survive; the
        // last trim only cleans its two ends.
        if (inside) out += line + "\n";
    }
    return trim(out);
}

// Turns "20261215_101500" into "15/12/2026 10:15", dropping the seconds. Only the length and the
// underscore are checked; text of another shape comes back unchanged.
std::string label_of(const std::string& ts) {
    if (ts.size() != 15 || ts[8] != '_') return ts;
    return ts.substr(6, 2) + "/" + ts.substr(4, 2) + "/" + ts.substr(0, 4) + " " + ts.substr(9, 2) + ":" +
           ts.substr(11, 2);
}

// The headings must keep their leading "---" and the words BREVE and EMAIL, since summary_of and
// email_of find their sections by them. The summary has to be one line, because summary_of returns
// just the first.
std::string plain_body(const std::string& summary) {
    return "--- IN BREVE ---\n" + summary +
           "\n\n--- ARGOMENTI TRATTATI ---\n- Tempi di consegna della nuova versione\n- Budget del secondo trimestre\n\n"
           "--- PROSSIMI PASSI ---\n- Marta invia il preventivo entro venerdì\n- Luca prepara la demo\n\n"
           "--- VERSIONE BREVE PER EMAIL ---\nCiao a tutti,\ngrazie per la call di oggi: abbiamo fissato la consegna "
           "al 20 e Marta invia il preventivo entro venerdì.\n";
}

}  // namespace

// The three sessions cover different cases: a recap with audio and video, audio with no recap yet,
// and a recap whose media is gone. The values follow the field order of StoredSession, so a field
// added in the middle there shifts them; the two empty strings after the body mean that the recap
// has not been edited.
ScriptedOperations::ScriptedOperations() {
    cloud_ = Json{{"enabled", false}, {"keep_local", false}, {"url", ""}, {"user", ""}, {"dir", "Quillora"}};
    add_session({"20261215_101500", "Revisione del progetto Aurora", plain_body("Consegna fissata al 20; preventivo entro venerdì."), "", "",
                 "Persona 1: Buongiorno a tutti.\nPersona 2: Partiamo dai tempi di consegna.", true, true, 1935, 48'200'000});
    add_session({"20261214_163000", "", "", "", "", "", true, false, 312, 9'984'044});
    add_session({"20261210_090000", "Colloquio con il fornitore", plain_body("Nuovo listino dal mese prossimo."), "", "",
                 "Persona 1: Il listino cambia a gennaio.", false, false, 0, 0});
}

void ScriptedOperations::add_session(StoredSession session) {
    std::lock_guard lock(mutex_);
    archive_.push_back(std::move(session));
    // Timestamps have a fixed width and run from year to second, so comparing them as strings in
    // descending order puts the newest first.
    std::sort(archive_.begin(), archive_.end(), [](const auto& a, const auto& b) { return a.ts > b.ts; });
}

// Read when a recap finishes, not when it starts, so it also affects a run already under way.
// set_failing_recaps wins over it, as a failed run writes no recap.
void ScriptedOperations::set_hostile_recaps(bool hostile) {
    std::lock_guard lock(mutex_);
    hostile_ = hostile;
}

// Only generate_recap looks at this; a recap started through decide still needs its polls.
void ScriptedOperations::set_instant_recaps(bool instant) {
    std::lock_guard lock(mutex_);
    instant_ = instant;
}

void ScriptedOperations::set_failing_recaps(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

void ScriptedOperations::set_language(const std::string& language) {
    std::lock_guard lock(mutex_);
    language_ = language;
}

void ScriptedOperations::set_scene(const std::string& scene) {
    std::lock_guard lock(mutex_);
    // Freezes the scene: advance_locked returns at once while this is false, however often the
    // page polls. A later stop or decide with "recap" sets it again, and the call moves on from
    // there.
    moving_ = false;
    const Json live = {{"ts", "20261217_143000"}, {"label", "17/12/2026 14:30"}, {"source", "app"}, {"started", "14:30"}};
    session_ = nullptr;
    step_.clear();
    step_i_ = step_n_ = 0;
    spool_safe_ = scene != "disk-full";
    held_ = false;
    // Matches no branch below, so the phase ends up "idle". The missing key outlasts the scene: it
    // stays missing until save_api_key accepts one.
    if (scene == "nokey") has_key_ = false;
    if (scene == "recording" || scene == "paused" || scene == "disk-full") {
        phase_ = scene == "paused" ? "paused" : "recording";
        session_ = live;
        video_ = true;
        // elapsed_ holds the seconds counted up to resumed_at_. A recording scene therefore runs
        // on from 754.3, while the paused one stays at that value.
        elapsed_ = 754.3;
        resumed_at_ = Clock::now();
    } else if (scene == "saving") {
        phase_ = "saving";
        step_ = "merging";
        session_ = live;
    } else if (scene == "choice" || scene == "extension-choice" || scene == "partial-video-choice") {
        phase_ = "choice";
        session_ = live;
        if (scene == "extension-choice") session_["source"] = "extension";
        session_.update(Json{{"duration", 1935}, {"size", 48'200'000}, {"video", true}});
        // Shorter than the 1935 seconds of the call, which is how the page can tell that the video
        // stopped early.
        if (scene == "partial-video-choice") session_["video_seconds"] = 1200;
        session_["cost"] = 0.22;
    } else if (scene == "working") {
        phase_ = "working";
        step_ = "transcribing";
        step_i_ = 2;
        step_n_ = 4;
        session_ = live;
    } else if (scene == "done") {
        phase_ = "done";
        // Points at the newest session, so the archive must not be empty here: front() on an empty
        // vector is undefined.
        result_ts_ = archive_.front().ts;
    } else if (scene == "recovered") {
        // What the start tells of a call saved from an earlier run's spool.
        phase_ = "idle";
        notice_ = "call_recovered";
        notice_args_ = {{"label", "01/12/2026 10:00"}, {"duration", 3725}};
    } else if (scene == "error") {
        phase_ = "error";
        error_ = text_locked("err_whisper") + "connection refused (api.example: 443)";
        session_ = live;
    } else if (scene == "held") {
        phase_ = "error";
        error_ = text_locked("err_disk_full");
        session_ = live;
        // Keeps busy_locked true although the phase is "error". start and generate_recap refuse,
        // ack does nothing, and retry_save only counts; the way out is decide with "discard" or
        // another scene.
        held_ = true;
        save_attempts_ = 1;
    } else {
        phase_ = "idle";
    }
}

std::vector<std::string> ScriptedOperations::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Logs one line such as: start [2,false,1]. Tests that compare lines depend on this compact form
// without spaces.
void ScriptedOperations::note_locked(const std::string& method, const Json& args) {
    calls_.push_back(method + " " + args.dump());
}

std::string ScriptedOperations::text_locked(const std::string& key) const {
    const auto& table = foundation::STRINGS()[language_];
    // An unknown key comes back as the text itself, so a missing string shows up on the page
    // instead of failing the call.
    return table.contains(key) ? table[key].get<std::string>() : key;
}

bool ScriptedOperations::busy() const {
    std::lock_guard lock(mutex_);
    return busy_locked();
}

bool ScriptedOperations::busy_locked() const {
    // held_ is tested apart from the phase, because a held call sits in "error", which is not in
    // BUSY.
    return held_ || std::find(BUSY.begin(), BUSY.end(), phase_) != BUSY.end();
}

// One step of a call started from the page, at each poll.
void ScriptedOperations::advance_locked() {
    if (!moving_) return;
    ++ticks_;
    // ticks_ counts from the zero set by stop and is not reset between these two steps: the second
    // poll shows "merging" and the fourth shows "choice".
    if (phase_ == "saving" && ticks_ >= 2 && step_ == "saving") {
        step_ = "merging";
    } else if (phase_ == "saving" && ticks_ >= 4 && step_ == "merging") {
        phase_ = "choice";
        step_.clear();
        // update merges into session_, so the ts and label given at the start survive. stop has
        // already added the last running stretch to elapsed_, which makes it the full duration
        // here.
        session_.update(Json{{"duration", static_cast<long long>(std::lround(elapsed_))}, {"size", 3'456'789},
                             {"video", video_}, {"cost", 0.03}});
    } else if (phase_ == "working" && ticks_ >= 2) {
        // Starting again from zero gives each working step two polls. After decide with "recap",
        // at part 1 of 2, poll 2 shows part 2, poll 4 "recapping", poll 6 "uploading" and poll 8
        // "done".
        ticks_ = 0;
        if (step_ == "transcribing" && step_i_ < step_n_) {
            ++step_i_;
        } else if (step_ == "transcribing") {
            step_ = "recapping";
            step_i_ = step_n_ = 0;
        } else if (step_ == "recapping") {
            step_ = "uploading";
        } else {
            finish_recap_locked();
        }
    }
}

// Ends a working run, either from a poll or directly from generate_recap. session_ must still be
// an object, as value() throws on null; both ways into "working" set it.
void ScriptedOperations::finish_recap_locked() {
    const std::string ts = session_.value("ts", "");
    // A failed run leaves the archive as it was, so a recap the session already had is kept.
    if (failing_) {
        phase_ = "error";
        error_ = text_locked("err_gpt") + "model overloaded";
        step_.clear();
        session_ = nullptr;
        moving_ = false;
        return;
    }
    // Starts from an empty record, so original_body is empty and a recap made again counts as
    // unedited, even if the old one had been changed by hand.
    StoredSession made;
    made.ts = ts;
    made.duration = session_.value("duration", 0LL);
    made.size = session_.value("size", 0LL);
    made.has_video = session_.value("video", false);
    if (hostile_) {
        // Each piece of markup would set a different number, so the value found in the window
        // tells which one ran: 1 for the title, 2 or 3 for the body, 4 or 5 for the transcript.
        // The headings are intact, so the markup also reaches the summary and the e-mail text.
        made.title = "<img src=x onerror=\"window.__pwned=1\">Piano <b>Q3</b>";
        made.body = "--- IN BREVE ---\n<script>window.__pwned=2</script>Decisioni <i>prese</i>\n\n"
                    "--- VERSIONE BREVE PER EMAIL ---\n<a href=\"javascript:window.__pwned=3\">clic</a>\n";
        made.transcript = "Persona 1: <img src=x onerror=\"window.__pwned=4\"> e <script>window.__pwned=5</script>";
    } else {
        made.title = "Allineamento settimanale";
        made.body = plain_body("Rilascio confermato per giovedì.");
        made.transcript = "Persona 1: Ciao, partiamo.\nPersona 2: Il rilascio resta giovedì.";
    }
    // Removes the entry with the same ts first; otherwise a recap made from the archive would
    // leave two sessions under one ts.
    archive_.erase(std::remove_if(archive_.begin(), archive_.end(), [&](const auto& s) { return s.ts == ts; }),
                   archive_.end());
    archive_.insert(archive_.begin(), made);
    phase_ = "done";
    step_.clear();
    result_ts_ = ts;
    session_ = nullptr;
    moving_ = false;
}

Json ScriptedOperations::snapshot() {
    std::lock_guard lock(mutex_);
    note_locked("state", Json::array());
    // Advances before reading, so a poll reports the state that it has just brought about.
    advance_locked();
    const bool recording = phase_ == "recording";
    double elapsed = 0;
    if (recording)
        elapsed = elapsed_ + std::chrono::duration<double>(Clock::now() - resumed_at_).count();
    else if (phase_ == "paused")
        elapsed = elapsed_;
    // Swings between 0 and 1 with the elapsed time, which makes the meters move. They run against
    // each other: at 1 the call level is 0.7 and the microphone 0, at 0 they are 0 and 0.5.
    const double wave = std::fabs(std::sin(elapsed * 3.1));
    Json snap = {{"phase", phase_}, {"step", step_}, {"step_i", step_i_}, {"step_n", step_n_}, {"error", error_},
                 {"notice", notice_}, {"elapsed", std::round(elapsed * 10) / 10},
                 {"level_call", recording ? Json(std::round(wave * 700) / 1000) : Json(0)},
                 {"level_mic", recording ? Json(std::round((1 - wave) * 500) / 1000) : Json(0)},
                 {"video", video_ && (recording || phase_ == "paused" || phase_ == "saving")},
                 {"session", session_.is_object() && !session_.empty() ? session_ : Json(nullptr)},
                 {"result_ts", result_ts_}, {"has_key", has_key_}};
    // These keys exist only during a call, as retry_save and save_attempts exist only while one is
    // held; the page has to allow for their absence.
    if (recording || phase_ == "paused") {
        snap["spool_safe"] = spool_safe_;
        snap["cpu"] = 3.4;
    }
    if (held_) {
        snap["retry_save"] = true;
        snap["save_attempts"] = save_attempts_;
    }
    if (!notice_.empty() && !notice_args_.is_null()) snap["notice_args"] = notice_args_;
    // A notice is delivered once: this poll carries it and the next finds it empty. A second
    // reader polling the same object could take it from the page.
    notice_.clear();
    notice_args_ = nullptr;
    return snap;
}

Json ScriptedOperations::devices() {
    std::lock_guard lock(mutex_);
    note_locked("devices", Json::array());
    // "mic" and "monitor" match the index values in the lists: 2 is the index of the first
    // microphone. The second microphone has markup in its name, which the page must show as plain
    // text.
    return Json{{"mics", Json::array({Json{{"index", 2}, {"name", "Microfono USB (pulse)"}},
                                      Json{{"index", 5}, {"name", "Headset <b>Pro</b>"}}})},
                {"mic", 2},
                {"loopback", "Monitor of Built-in Audio Analog Stereo"},
                {"monitors", Json::array({Json{{"index", 1}, {"width", 1920}, {"height", 1080}},
                                          Json{{"index", 2}, {"width", 1280}, {"height", 1024}}})},
                {"monitor", 1},
                {"video", false},
                {"ffmpeg", true},
                {"light_video", true}};
}

Json ScriptedOperations::start(const Json& mic, bool video, long long monitor) {
    std::lock_guard lock(mutex_);
    note_locked("start", Json::array({mic, video, monitor}));
    // Busy is checked before the key, so with both problems the page gets err_busy. Either refusal
    // leaves the current call untouched.
    if (busy_locked()) return Json{{"ok", false}, {"error", text_locked("err_busy")}};
    if (!has_key_) return Json{{"ok", false}, {"error", text_locked("err_no_key")}};
    // Gives each accepted start its own ts: the first is 20261217_151000, labelled 17/12/2026
    // 15:10, and the next is one minute later.
    const std::string ts = "20261217_15" + std::to_string(10 + next_ts_++) + "00";
    phase_ = "recording";
    error_.clear();
    result_ts_.clear();
    video_ = video;
    elapsed_ = 0;
    resumed_at_ = Clock::now();
    moving_ = true;
    session_ = Json{{"ts", ts}, {"label", label_of(ts)}, {"source", "app"}, {"started", "15:10"}};
    return Json{{"ok", true}};
}

Json ScriptedOperations::toggle_pause() {
    std::lock_guard lock(mutex_);
    note_locked("pause", Json::array());
    if (phase_ == "recording") {
        // Banks the stretch just recorded, so the time spent paused is not counted: after 10
        // seconds and a pause of any length, the clock resumes from 10. In other phases the method
        // changes nothing and just reports the phase.
        elapsed_ += std::chrono::duration<double>(Clock::now() - resumed_at_).count();
        phase_ = "paused";
    } else if (phase_ == "paused") {
        resumed_at_ = Clock::now();
        phase_ = "recording";
    }
    return Json{{"ok", true}, {"phase", phase_}};
}

Json ScriptedOperations::stop() {
    std::lock_guard lock(mutex_);
    note_locked("stop", Json::array());
    if (phase_ != "recording" && phase_ != "paused") return Json{{"ok", false}};
    // A paused call has banked its time already; adding it again would count the pause as
    // recording.
    if (phase_ == "recording") elapsed_ += std::chrono::duration<double>(Clock::now() - resumed_at_).count();
    phase_ = "saving";
    step_ = "saving";
    // The poll limits in advance_locked count from here, and the polls made while recording have
    // raised the counter.
    ticks_ = 0;
    moving_ = true;
    return Json{{"ok", true}};
}

Json ScriptedOperations::decide(const Json& choice) {
    std::lock_guard lock(mutex_);
    note_locked("decide", Json::array({choice}));
    // Anything but a string becomes empty text, which the check below refuses.
    const std::string c = choice.is_string() ? choice.get<std::string>() : "";
    // Comes before the phase check because a held call is in "error", not "choice". Discarding is
    // the only choice it accepts.
    if (held_ && c == "discard") {
        held_ = false;
        notice_ = "discarded";
        phase_ = "idle";
        error_.clear();
        session_ = nullptr;
        return Json{{"ok", true}};
    }
    if (phase_ != "choice" || (c != "recap" && c != "keep" && c != "discard")) return Json{{"ok", false}};
    if (c == "recap") {
        phase_ = "working";
        step_ = "transcribing";
        step_i_ = 1;
        step_n_ = 2;
        ticks_ = 0;
        moving_ = true;
        return Json{{"ok", true}};
    }
    if (c == "keep") {
        // Kept without title or body, so it is listed as having no recap; has_audio is true by
        // default, so generate_recap can still work on it later.
        StoredSession kept;
        kept.ts = session_.value("ts", "");
        kept.duration = session_.value("duration", 0LL);
        kept.size = session_.value("size", 0LL);
        archive_.insert(archive_.begin(), kept);
    }
    notice_ = c == "keep" ? "kept" : "discarded";
    phase_ = "idle";
    session_ = nullptr;
    moving_ = false;
    return Json{{"ok", true}};
}

Json ScriptedOperations::retry_save() {
    std::lock_guard lock(mutex_);
    note_locked("retry_save", Json::array());
    if (!held_) return Json{{"ok", false}};
    // The reply is ok because the attempt was made, not because it worked; the page sees the
    // result as retry_save and a higher save_attempts in the next snapshot.
    ++save_attempts_;  // the disk is still full: held again
    return Json{{"ok", true}};
}

void ScriptedOperations::ack() {
    std::lock_guard lock(mutex_);
    note_locked("ack", Json::array());
    // Only a finished or failed call can be dismissed. A held one stays, since going idle would
    // hide a call that is not saved yet.
    if (!held_ && (phase_ == "done" || phase_ == "error")) {
        phase_ = "idle";
        error_.clear();
        step_.clear();
    }
}

std::string ScriptedOperations::recap_of(const StoredSession& s) {
    // An empty body is the one sign of a missing recap, whatever the title holds; sessions and
    // session_detail test this result to fill has_recap and the titles.
    if (s.body.empty()) return "";
    return "--- TITOLO ---\n" + s.title + "\n\n" + s.body;
}

// The pointer goes into archive_, so it is good only under the lock and until an entry is added or
// removed. Input that is not a string finds nothing instead of throwing.
ScriptedOperations::StoredSession* ScriptedOperations::find_locked(const Json& ts) {
    if (!ts.is_string()) return nullptr;
    for (auto& s : archive_)
        if (s.ts == ts.get<std::string>()) return &s;
    return nullptr;
}

Json ScriptedOperations::sessions(const Json& query, bool only_without_recap) {
    std::lock_guard lock(mutex_);
    note_locked("sessions", Json::array({query, only_without_recap}));
    // Lowered the same way as the text it is compared with. A blank query becomes empty and lets
    // every session through.
    const std::string q = lower(trim(query.is_string() ? query.get<std::string>() : ""));
    Json rows = Json::array();
    for (const auto& s : archive_) {
        const std::string recap = recap_of(s);
        if (only_without_recap && !recap.empty()) continue;
        // Searches title, body and transcript at once; "LISTINO" finds the supplier interview. The
        // newline keeps a word from matching across the end of the recap and the start of the
        // transcript.
        if (!q.empty() && lower(recap + "\n" + s.transcript).find(q) == std::string::npos) continue;
        rows.push_back(Json{{"ts", s.ts}, {"label", label_of(s.ts)}, {"title", recap.empty() ? "" : s.title},
                            {"summary", summary_of(s.body)}, {"duration", s.duration}, {"has_recap", !recap.empty()},
                            {"has_audio", s.has_audio}, {"has_video", s.has_video},
                            {"size", (s.has_audio || s.has_video) ? s.size : 0}});
    }
    return rows;
}

Json ScriptedOperations::session_detail(const Json& ts) {
    std::lock_guard lock(mutex_);
    note_locked("session", Json::array({ts}));
    const StoredSession* s = find_locked(ts);
    if (s == nullptr) return nullptr;
    const std::string recap = recap_of(*s);
    // "recap" is the whole text with its title heading, for reading; title_edit and body_edit are
    // the two parts that save_recap takes back separately.
    return Json{{"ts", s->ts}, {"label", label_of(s->ts)}, {"title", recap.empty() ? "" : s->title},
                {"recap", recap}, {"title_edit", recap.empty() ? "" : s->title}, {"body_edit", trim(s->body)},
                {"edited", !s->original_body.empty()}, {"email", email_of(s->body)}, {"transcript", s->transcript},
                {"duration", s->duration}, {"has_audio", s->has_audio}, {"has_video", s->has_video},
                {"model", model_}};
}

Json ScriptedOperations::session_files(const Json& ts) {
    std::lock_guard lock(mutex_);
    note_locked("session_files", Json::array({ts}));
    // No files exist behind the archive, so each path is null, for a known ts or not.
    return Json{{"wav", nullptr}, {"video", nullptr}, {"recap", nullptr}, {"transcript", nullptr}};
}

Json ScriptedOperations::generate_recap(const Json& ts) {
    std::lock_guard lock(mutex_);
    note_locked("generate_recap", Json::array({ts}));
    if (busy_locked()) return Json{{"ok", false}, {"error", text_locked("err_busy")}};
    const StoredSession* s = find_locked(ts);
    if (s == nullptr || !s->has_audio) return Json{{"ok", false}, {"error", text_locked("err_wav_read")}};
    // Copies what the run needs out of the archive entry. finish_recap_locked erases that entry,
    // so s must not be used after it.
    session_ = Json{{"ts", s->ts}, {"label", label_of(s->ts)}, {"source", "archive"}, {"duration", s->duration},
                    {"size", s->size}, {"video", s->has_video}};
    error_.clear();
    phase_ = "working";
    step_ = "transcribing";
    step_i_ = 1;
    step_n_ = 1;
    ticks_ = 0;
    moving_ = true;
    // Runs under the lock already held. The reply is ok even when recaps are set to fail; the
    // error shows in the next snapshot.
    if (instant_) finish_recap_locked();
    return Json{{"ok", true}};
}

Json ScriptedOperations::save_recap(const Json& ts, const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    note_locked("save_recap", Json::array({ts, title, body}));
    // A blank body is refused, as storing an empty one would turn the session into one without a
    // recap.
    if (trim(body).empty()) return Json{{"ok", false}, {"error", text_locked("err_recap_empty")}};
    StoredSession* s = find_locked(ts);
    if (s == nullptr || s->body.empty()) return Json{{"ok", false}, {"error", text_locked("no_recap_to_save")}};
    // Only the first edit sets the original aside. Later edits skip this, so restore_recap goes
    // back to the generated text and not to the previous edit.
    if (s->original_body.empty()) {
        s->original_body = s->body;
        s->original_title = s->title;
    }
    s->title = title;
    s->body = body;
    return Json{{"ok", true}};
}

Json ScriptedOperations::restore_recap(const Json& ts) {
    std::lock_guard lock(mutex_);
    note_locked("restore_recap", Json::array({ts}));
    StoredSession* s = find_locked(ts);
    if (s == nullptr || s->original_body.empty())
        return Json{{"ok", false}, {"error", text_locked("no_recap_to_save")}};
    s->title = s->original_title;
    s->body = s->original_body;
    // Marks the recap as unedited again: "edited" turns false, a second restore is refused, and
    // the next edit sets the text aside anew.
    s->original_body.clear();
    s->original_title.clear();
    return Json{{"ok", true}};
}

Json ScriptedOperations::delete_session(const Json& ts) {
    std::lock_guard lock(mutex_);
    note_locked("delete_session", Json::array({ts}));
    // Only the session being worked on is protected; others can be deleted during a call. A ts
    // that matches nothing still gets ok.
    if (session_.is_object() && session_.value("ts", "") == ts && busy_locked())
        return Json{{"ok", false}, {"error", text_locked("err_busy")}};
    archive_.erase(std::remove_if(archive_.begin(), archive_.end(),
                                  [&](const auto& s) { return ts.is_string() && s.ts == ts.get<std::string>(); }),
                   archive_.end());
    return Json{{"ok", true}};
}

Json ScriptedOperations::free_space() {
    std::lock_guard lock(mutex_);
    note_locked("free_space", Json::array());
    long long files = 0, bytes = 0;
    for (auto& s : archive_) {
        // Audio and video count as two files, but size covers both and is added once. On the
        // initial archive this gives 3 files and 58,184,044 bytes.
        files += (s.has_audio ? 1 : 0) + (s.has_video ? 1 : 0);
        if (s.has_audio || s.has_video) bytes += s.size;
        s.has_audio = s.has_video = false;
    }
    // Must follow the loop above: with the media gone, a session without a recap has nothing left
    // to list.
    archive_.erase(std::remove_if(archive_.begin(), archive_.end(), [](const auto& s) { return s.body.empty(); }),
                   archive_.end());
    return Json{{"ok", true}, {"files", files}, {"bytes", bytes}};
}

Json ScriptedOperations::archive_size() {
    std::lock_guard lock(mutex_);
    note_locked("archive_size", Json::array());
    long long total = 0;
    // Each session counts 2,000 bytes plus its body, and its size while it has media. After
    // free_space the total falls by the bytes reported there and 2,000 for each session removed.
    for (const auto& s : archive_) total += ((s.has_audio || s.has_video) ? s.size : 0) + 2'000 + s.body.size();
    return total;
}

Json ScriptedOperations::settings() {
    std::lock_guard lock(mutex_);
    note_locked("settings", Json::array());
    Json cloud = cloud_;
    // The page learns only through pass_set that a password was given; save_settings keeps that
    // flag and not the password.
    cloud.erase("password");
    Json ordered = {{"enabled", cloud["enabled"]}, {"keep_local", cloud["keep_local"]}, {"url", cloud["url"]},
                    {"user", cloud["user"]}, {"pass_set", pass_set_}, {"dir", cloud["dir"]}};
    return Json{{"language", language_}, {"model", model_}, {"models", MODELS}, {"key_set", has_key_},
                {"key_hint", has_key_ ? key_hint_ : ""}, {"cloud", ordered}, {"ffmpeg", "/usr/bin/ffmpeg"},
                {"light_video", true}, {"extension_dir", "/opt/quillora/chrome-extension"}, {"version", "3.5"},
                {"data_dir", "/home/user/Quillora"}};
}

Json ScriptedOperations::save_settings(const Json& data) {
    std::lock_guard lock(mutex_);
    note_locked("save_settings", Json::array({data}));
    // Throws where the other checks return a refusal, so the caller has to be ready for the
    // exception.
    if (!data.is_object()) throw std::invalid_argument("settings update is not a map");
    const Json language = data.value("language", Json());
    // An absent or unknown language, like a model outside MODELS, is skipped without an error, and
    // the rest of the update still applies.
    if (language == "it" || language == "en") language_ = language.get<std::string>();
    const Json model = data.value("model", Json());
    if (model.is_string() && std::find(MODELS.begin(), MODELS.end(), model.get<std::string>()) != MODELS.end())
        model_ = model.get<std::string>();
    const Json cloud = data.value("cloud", Json());
    // Without a cloud map the old settings stay. With one they are replaced as a whole: a missing
    // key falls back to false, empty text or the default folder, so the page must send all of
    // them.
    if (cloud.is_object()) {
        auto text = [&](const char* key) { return trim(cloud.value(key, Json("")).is_string() ? cloud.value(key, "") : ""); };
        cloud_["enabled"] = cloud.value("enabled", false) == true;
        cloud_["keep_local"] = cloud.value("keep_local", false) == true;
        cloud_["url"] = text("url");
        cloud_["user"] = text("user");
        // An empty or absent password means unchanged, so saving other fields does not lose it.
        // One made only of spaces is trimmed to nothing and clears the flag.
        if (!cloud.value("password", std::string()).empty()) pass_set_ = !text("password").empty();
        cloud_["dir"] = text("dir").empty() ? "Quillora" : text("dir");
    }
    return Json{{"ok", true}};
}

Json ScriptedOperations::save_api_key(const Json& key) {
    std::lock_guard lock(mutex_);
    // Logs a fixed marker, which keeps the key itself out of calls().
    note_locked("save_api_key", Json::array({"<key>"}));
    const std::string k = trim(key.is_string() ? key.get<std::string>() : "");
    if (k.rfind("sk-", 0) != 0) return Json{{"ok", false}, {"error", text_locked("wizard_err_invalid")}};
    has_key_ = true;
    // Shows the last four characters after an ellipsis: sk-abcd1234 gives …1234. Keys of 8
    // characters or fewer get no hint, as four would reveal too much of them.
    key_hint_ = k.size() > 8 ? "\xE2\x80\xA6" + k.substr(k.size() - 4) : "";
    return Json{{"ok", true}};
}

Json ScriptedOperations::test_api_key(const Json& key) {
    std::lock_guard lock(mutex_);
    note_locked("test_api_key", Json::array({"<key>"}));
    const std::string k = trim(key.is_string() ? key.get<std::string>() : "");
    // An empty key asks to test the saved one, so it fails only when none is saved. Nothing is
    // stored by a test.
    if (k.empty() && !has_key_) return Json{{"ok", false}, {"error", text_locked("err_no_key")}};
    if (!k.empty() && k.rfind("sk-", 0) != 0)
        return Json{{"ok", false}, {"error", "Error code: 401 - Incorrect API key provided"}, {"status", 401}};
    return Json{{"ok", true}};
}

// As the controller answers: an empty address is what to check; the password "wrong" is refused.
Json ScriptedOperations::test_cloud(const Json& cloud) {
    std::lock_guard lock(mutex_);
    note_locked("test_cloud", Json::array({cloud.value("url", "")}));
    if (!cloud.is_object() || cloud.value("url", std::string()).empty()) return Json{{"ok", false}, {"check", "address"}};
    if (cloud.value("password", std::string()) == "wrong")
        return Json{{"ok", false}, {"check", "login"}, {"detail", "HTTP 401"}};
    // Any other password passes, even an empty one, and cloud_ is left as it was.
    return Json{{"ok", true}};
}

}  // namespace quillora::testing
