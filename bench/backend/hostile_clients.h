#pragma once

namespace quillora::bench {

// Hostile local clients against a running service on 127.0.0.1:port (process service_pid): each
// case prints its figures (connections the service held, /health latency while it lasts, the
// service's peak resident memory) and answers whether /health always answered.

// `clients` connections that send a request line and then nothing, held while /health is polled.
bool run_slow_clients(int port, int service_pid, int clients);

// `clients` connections that send header lines as fast as they can, reconnecting whenever the
// service refuses one, for `seconds`, while /health is polled.
bool run_header_flood(int port, int service_pid, int clients, int seconds);

}  // namespace quillora::bench
