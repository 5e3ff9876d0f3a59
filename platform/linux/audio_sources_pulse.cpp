// The capture sources of the PulseAudio (or PipeWire) server: its monitor sources are the loopback
// twins of its sinks, the others its inputs.
#include <string>

#include "platform/audio_sources.h"
#include "platform/linux/connection_pulse.h"

namespace quillora::platform {
namespace {

// Handed to each callback as userdata and filled on the mainloop thread while list_audio_sources
// waits. It lives on that function's stack, so no callback may run after the function has
// returned.
struct Query {
    const pulse::Connection* connection;
    std::string default_sink;
    std::string default_monitor;
    AudioSourceList list;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
    if (info && info->default_source_name) q->list.default_input_name = info->default_source_name;
    q->connection->signal();
}

// Runs once for the sink found and once more with eol set and no entry; for an unknown name only a
// negative eol comes, which leaves default_monitor empty.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (!eol && info && info->monitor_source_name) q->default_monitor = info->monitor_source_name;
    q->connection->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (!eol && info) {
        AudioSourceInfo source;
        source.name = info->name ? info->name : "";
        source.description = info->description ? info->description : "";
        source.channels = info->sample_spec.channels;
        source.sample_rate = info->sample_spec.rate;
        source.is_loopback = info->monitor_of_sink != PA_INVALID_INDEX;
        q->list.sources.push_back(std::move(source));
    }
    q->connection->signal();
}

}  // namespace

AudioSourceList list_audio_sources() {
    pulse::Connection connection("Quillora device list");
    Query q{&connection, {}, {}, {}};
    // Declared after the connection so that it unlocks first: the connection's destructor stops
    // the mainloop thread, which must not be done with the lock held.
    pulse::Connection::Lock lock(connection);
    connection.finish(pa_context_get_server_info(connection.context(), on_server_info, &q));
    // Needs the answer of the request before it; when the server names no default sink,
    // default_output_name stays empty.
    if (!q.default_sink.empty())
        connection.finish(pa_context_get_sink_info_by_name(connection.context(), q.default_sink.c_str(), on_sink_info, &q));
    connection.finish(pa_context_get_source_info_list(connection.context(), on_source_info, &q));
    q.list.default_output_name = q.default_monitor;
    // A member is not moved out implicitly, so without std::move the whole list would be copied.
    return std::move(q.list);
}

}  // namespace quillora::platform
