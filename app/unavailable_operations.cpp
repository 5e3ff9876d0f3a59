/*
 * Gives each operation defined here the same body: a call to one helper that throws with the
 * operation's name in its text. No argument is read and no state is kept, so the order and the
 * thread of the calls do not matter. The names are literals, so a renamed method needs its literal
 * changed too.
 */
#include "app/unavailable_operations.h"

#include <stdexcept>
#include <string>

namespace quillora::app {

namespace {
// [[noreturn]] lets the functions below that return Json end without a return statement; this one
// must therefore leave by throwing on every path.
[[noreturn]] void unavailable(const char* name) {
    throw std::logic_error(std::string(name) + " is not available in this build");
}
}  // namespace

using Json = SessionOperations::Json;

// The return type stands before the class name and is looked up in the namespace, hence the alias
// above; parameter types are looked up in the class.
Json UnavailableOperations::snapshot() { unavailable("snapshot"); }
Json UnavailableOperations::devices() { unavailable("devices"); }
Json UnavailableOperations::start(const Json&, bool, long long) { unavailable("start"); }
Json UnavailableOperations::toggle_pause() { unavailable("toggle_pause"); }
Json UnavailableOperations::stop() { unavailable("stop"); }
Json UnavailableOperations::decide(const Json&) { unavailable("decide"); }
void UnavailableOperations::ack() { unavailable("ack"); }
Json UnavailableOperations::sessions(const Json&, bool) { unavailable("sessions"); }
Json UnavailableOperations::session_detail(const Json&) { unavailable("session_detail"); }
Json UnavailableOperations::session_files(const Json&) { unavailable("session_files"); }
Json UnavailableOperations::generate_recap(const Json&) { unavailable("generate_recap"); }
Json UnavailableOperations::save_recap(const Json&, const std::string&, const std::string&) {
    unavailable("save_recap");
}
Json UnavailableOperations::restore_recap(const Json&) { unavailable("restore_recap"); }
Json UnavailableOperations::delete_session(const Json&) { unavailable("delete_session"); }
Json UnavailableOperations::free_space() { unavailable("free_space"); }
Json UnavailableOperations::archive_size() { unavailable("archive_size"); }
Json UnavailableOperations::settings() { unavailable("settings"); }
Json UnavailableOperations::save_settings(const Json&) { unavailable("save_settings"); }
Json UnavailableOperations::save_api_key(const Json&) { unavailable("save_api_key"); }
Json UnavailableOperations::test_api_key(const Json&) { unavailable("test_api_key"); }
Json UnavailableOperations::test_cloud(const Json&) { unavailable("test_cloud"); }

}  // namespace quillora::app
