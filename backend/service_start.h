#pragma once

namespace quillora::backend {

// Starts the service on 127.0.0.1:5000 on a background thread and returns at once; starts nothing
// when the port already answers (another copy of the program) or when the service is unavailable
// even after a second preparation (then a warning is logged).
void _start_flask_backend();

// The console service ("--backend-only"): the service alone, in the foreground, until Ctrl+C.
// Answers the program's exit status: 0 after Ctrl+C, 1 when the service is unavailable, the port
// is taken or the server fails.
int _start_flask_backend_only();

// The same on any port (the tests' free ports); the texts keep naming that port.
int run_console_service(int port);

}  // namespace quillora::backend
