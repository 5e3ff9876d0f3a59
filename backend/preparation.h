#pragma once

#include <memory>
#include <string>

namespace quillora::backend {

class Backend;  // the prepared HTTP service (routes built, no port open)

// Set by prepare_backend, the first step of the engine's start-up.
inline std::shared_ptr<Backend> flask_backend;   // null when the preparation failed
inline bool FLASK_AVAILABLE = false;
inline std::string FLASK_IMPORT_ERROR;           // "<kind>: <message>" of the failure, else ""

// Creates the per-user folder's recordings and recaps and prepares the service without starting it.
// Runs before the log exists, so it logs nothing. Never throws: a failure is only remembered in the
// three values above.
void prepare_backend();

// What the user can do about the last failed preparation, naming what failed (the folder that could not
// be made and why); one line, for the console and the log.
std::string service_unavailable_advice();

}  // namespace quillora::backend
