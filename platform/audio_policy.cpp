// The media server's routing policy and settings files: see audio_policy.h.
#include "platform/audio_policy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace android {
namespace audio_server {

// Turns two text files into structures: the settings, which are only read here, and the routing
// policy, which is also written back. parse_policy and format_policy are two halves of one line
// format and must change together. An update holds an exclusive file lock from its read to its
// write, so two updating processes cannot lose each other's change.
const char *const kMicNames[MIC_COUNT] = {"builtin", "headset", "back"};

MediaConfig read_config() {
    MediaConfig c;
    FILE *f = handset_fopen(platform_state_path("audio/config").c_str(), "r");
    if (!f) return c;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        char key[32], name[32], third[32];
        int n = sscanf(line, "%31s %31s %31s", key, name, third);
        if (n >= 2 && !strcmp(key, "min_frame_count")) {
            // Base 0 also takes hexadecimal, so 0x400 gives 1024.
            c.min_frame_count = strtol(name, nullptr, 0);
        } else if (n >= 3 && !strcmp(key, "mic")) {
            for (int i = 0; i < MIC_COUNT; i++) {
                if (strcmp(name, kMicNames[i]) != 0) continue;
                MicConfig &m = c.mics[i];
                if (!strcmp(third, "none")) {
                    m.present = false;
                } else {
                    int hz = 0, level = 8000;
                    // The numbers are read again from the whole line, as the first scan took the
                    // third field as a word. "mic headset 500" leaves the level at 8000, and a
                    // level of 40000 is cut to 32767, the largest 16-bit sample.
                    sscanf(line, "%*s %*s %d %d", &hz, &level);
                    m = MicConfig{true, hz, std::min(std::max(level, 0), 32767)};
                }
            }
        }
    }
    fclose(f);
    return c;
}

namespace {

// Parses into a fresh policy, so whatever the text does not mention takes its default instead of
// the old value in p.
void parse_policy(const char *text, Policy &p) {
    Policy fresh;
    fresh.count = 0;
    bool any_device_line = false;
    for (const char *line = text; line && *line;) {
        int a = 0, b = 0;
        unsigned device = 0;
        if (sscanf(line, "mode %d", &a) == 1) {
            fresh.mode = a;
        } else if (sscanf(line, "force %d %d", &a, &b) == 2) {
            if (a >= 0 && a < AUDIO_POLICY_FORCE_USE_CNT) fresh.force[a] = b;
        } else if (sscanf(line, "available %x", &device) == 1) {
            any_device_line = true;
            // Devices beyond kMaxDevices are dropped, which keeps the write inside the array.
            if (fresh.count < kMaxDevices) fresh.devices[fresh.count++] = device;
        } else if (!strncmp(line, "available", 9)) {
            any_device_line = true;  // "available" alone: nothing is
        }
        line = strchr(line, '\n');
        if (line) line++;
    }
    // Without a single "available" line the default devices stand, so an empty text yields the
    // complete default policy.
    if (!any_device_line) {
        Policy defaults;
        memcpy(fresh.devices, defaults.devices, sizeof fresh.devices);
        fresh.count = defaults.count;
    }
    p = fresh;
}

std::string format_policy(const Policy &p) {
    char line[64];
    std::string text;
    snprintf(line, sizeof line, "mode %d\n", p.mode);
    text += line;
    for (int i = 0; i < AUDIO_POLICY_FORCE_USE_CNT; i++) {
        snprintf(line, sizeof line, "force %d %d\n", i, p.force[i]);
        text += line;
    }
    // The bare word records an empty list; with no line at all, parsing would bring the default
    // devices back.
    if (p.count == 0) text += "available\n";
    for (int i = 0; i < p.count; i++) {
        snprintf(line, sizeof line, "available 0x%x\n", p.devices[i]);
        text += line;
    }
    return text;
}

}  // namespace

// Returns the status of `change`, or NO_INIT when the file cannot be opened or written. A file
// just created is empty and hands `change` the defaults.
status_t update_policy(const std::function<status_t(Policy &)> &change) {
    handset_mkdir(platform_state_dir(), 0755);
    handset_mkdir(platform_state_path("audio").c_str(), 0755);
    std::string path = handset_path(platform_state_path("audio/policy"));
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return NO_INIT;
    flock(fd.get(), LOCK_EX);  // closing the descriptor releases it
    char text[2048];
    ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
    text[n > 0 ? n : 0] = '\0';
    Policy p;
    parse_policy(text, p);
    status_t status = change(p);
    if (status == OK) {
        std::string out = format_policy(p);
        // The old text is cut off first, since a shorter new one would otherwise leave its tail
        // behind.
        if (ftruncate(fd.get(), 0) != 0 ||
            pwrite(fd.get(), out.data(), out.size(), 0) != (ssize_t)out.size())
            status = NO_INIT;
    }
    return status;
}

Policy read_policy() {
    Policy p;
    char text[2048];
    if (handset_read_file(platform_state_path("audio/policy").c_str(), text, sizeof text) >= 0)
        parse_policy(text, p);
    return p;
}

}  // namespace audio_server
}  // namespace android
