#include "app/run_app.h"

#include <cstdio>

#include "engine/foundation/log.h"

namespace quillora::app {

int run_app() {
    foundation::_log.error("The desktop window is not part of this build yet");
    std::fputs("Quillora: the desktop window is not part of this build yet.\n", stderr);
    return 1;
}

}  // namespace quillora::app
