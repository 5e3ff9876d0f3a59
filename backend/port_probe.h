#pragma once

namespace quillora::backend {

// Whether something already accepts connections on 127.0.0.1:port (a plain blocking connect).
// A probe that cannot even be tried counts as "nothing there".
bool loopback_port_answers(int port);

}  // namespace quillora::backend
