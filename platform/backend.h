// The seams between the platform layer's common units (platform/*.cpp) and the backend that a
// build links with them: platform/linux/ on a handset, platform/emulation/ in a host build
// (platform/CMakeLists.txt chooses). Each backend defines what is declared here, but for the
// helpers marked "for the backends", which the common part defines, and the functions of the
// interface headers that the common units leave to it. Not for program code, which includes
// only the interface headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mount.h"

// --- The log (log.cpp) ---
// The start of each line of a text, "P/TAG( PID): " with whatever the destination puts before
// it, into `out` (room for 64 bytes beyond the tag); returns its length.
size_t log_sink_head(char *out, int prio, const char *tag, size_t tag_len);
// Called with the log's lock held: once before the lines of a text, then once per line, where
// `line` is the whole line (head, text, newline) and `text` the text alone.
void log_sink_begin();
void log_sink_line(int prio, const char *tag, size_t tag_len, const char *text, size_t text_len,
                   const char *line, size_t line_len);
// For the sinks: "P/TAG( PID): " at `p`, returning the end; a whole write, retried on EINTR.
char *log_put_tag_head(char *p, int prio, const char *tag, size_t tag_len);
void log_write_all(int fd, const char *data, size_t size);

// --- Power (power.cpp) ---
// Wake lock `id` was taken (held) or given back: a host build lists it for the simulator.
void power_wake_lock_recorded(const char *id, bool held);

// --- Mounts (mount.cpp) ---
// For the backends: the lines of a mount table's text, and a path without trailing slashes.
std::vector<HandsetMount> mount_table_parse(const std::string &text);
std::string mount_path_clean(const char *path);

// --- The platform's own services (properties.cpp, services.cpp, the audio units) ---
// The folder (a handset path) where they keep what every process of the handset shares: the
// property store "properties", the service manager's records "binder/", the media server's
// "audio/" policy and settings and the sensor service's "sensors/list". A host build keeps them
// in the root's "sim/", where the simulator writes them from the scenario.
const char *platform_state_dir();
inline std::string platform_state_path(const char *name) {
    return std::string(platform_state_dir()) + "/" + name;
}
// init's answer to ctl.start and ctl.stop of service `name`: false when the service does not
// move (a host build's stuck service); and the state it moved to, recorded for the simulator.
bool service_control_allowed(const char *name);
void service_state_recorded(const char *name, const char *state);
// An enable or disable on a sensor event queue and its status, recorded for the simulator.
void sensor_queue_recorded(bool enable, int handle, int status);
// A routing call of the media server, or a track's or recorder's start or stop, recorded for
// the simulator.
void audio_routing_recorded(const char *text);

// --- Where a track's sound goes (audio_track.cpp) ---
// Opened by the track's thread at each start (a started track begins its output afresh),
// written a period at a time, closed at the next start or when the track ends. A host build
// writes the route's WAV file for the simulator; null: the sound goes nowhere.
struct AudioOutput;
AudioOutput *audio_output_open(const char *route, uint32_t rate, uint32_t channels);
void audio_output_write(AudioOutput *out, const void *data, size_t bytes);
void audio_output_close(AudioOutput *out);

// --- The Wi-Fi supplicant service (wifi_legacy.cpp) ---
// For the backends: true while a supplicant answers PING on the control interface.
bool wifi_supplicant_answers();
// After "ctl.start": 0 once the service runs (-1 when it did not within timeout_ms). init runs
// it on a handset; a host build runs the root's own supplicant, which goes to the background
// once its control interface is up.
int wifi_supplicant_service_started(int timeout_ms);
// Before "ctl.stop", once the supplicant was asked to terminate: a host build ends one that
// ignored the request, as init would end the service.
void wifi_supplicant_service_ending();
// After "ctl.stop": 0 once the service has stopped (-1 when it did not within timeout_ms).
int wifi_supplicant_service_stopped(int timeout_ms);
