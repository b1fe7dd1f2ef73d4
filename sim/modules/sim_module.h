// What every simulated hardware module shares: where its handset root is, its settings file
// and its log lines.
//
// A module is a shared library loaded into the program under test, so it links nothing of the
// program's platform layer: it finds the root through HANDSET_ROOT itself and appends to the
// root's log in the same line form. Its settings are the JSON file "sim/<module>.json" that
// the module's simulator area writes from the scenario (merged over the defaults the module
// folder keeps); the file is read at every operation that depends on it, so a test or
// `handset-sim set` changes the hardware while it runs.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "platform/emulation/record_line.h"

namespace simmod {

inline std::string root() {
    const char *r = getenv("HANDSET_ROOT");
    return r ? r : "";
}

// The host path of a handset path inside the root.
inline std::string host(const std::string &handset_path) {
    return root() + handset_path;
}

// `defaults` (a JSON object text) with `overrides` merged over it: objects key by key, any
// other value (lists included) replaced whole. The simulator's areas write this from the
// scenario's section.
inline nlohmann::json merged(const char *defaults, const nlohmann::json &overrides) {
    nlohmann::json cfg = nlohmann::json::parse(defaults);
    if (overrides.is_object()) cfg.merge_patch(overrides);
    return cfg;
}

// The module's settings: `defaults` (a JSON object text) with the root's settings file merged
// over it. A missing or broken file leaves the defaults.
inline nlohmann::json config(const char *name, const char *defaults) {
    nlohmann::json file;
    std::ifstream in(host(std::string("/sim/") + name + ".json"));
    if (in) file = nlohmann::json::parse(in, nullptr, false);
    return merged(defaults, file);
}

// Sets keys of a settings file on this machine (a JSON object; made from `defaults` when
// missing or broken). Returns 0 or -1.
inline int update_file(const std::string &file, const char *defaults,
                       const nlohmann::json &changes) {
    nlohmann::json cfg;
    {
        std::ifstream in(file);
        if (in) cfg = nlohmann::json::parse(in, nullptr, false);
    }
    if (!cfg.is_object()) cfg = nlohmann::json::parse(defaults);
    cfg.merge_patch(changes);
    std::string tmp = file + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!(out << cfg.dump(2) << "\n")) return -1;
    }
    return rename(tmp.c_str(), file.c_str()) == 0 ? 0 : -1;
}

// A value of a settings object: `fallback` when the key is missing or holds another type, so
// a mistyped scenario never throws inside the program under test.
template <typename T>
T get(const nlohmann::json &obj, const char *key, T fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fallback;
    try {
        return it->template get<T>();
    } catch (const nlohmann::json::exception &) {
        return fallback;
    }
}
inline std::string get(const nlohmann::json &obj, const char *key, const char *fallback) {
    return get<std::string>(obj, key, std::string(fallback));
}

// Appends `text` to a file of the root (made if missing); used to record what the hardware
// was told, for tests and the web view.
inline void record(const std::string &handset_path, const std::string &text) {
    (void)sim_record_line(host(handset_path), text);
}

inline void write_file(const std::string &handset_path, const std::string &text) {
    std::ofstream(host(handset_path), std::ios::trunc) << text;
}

// One line in the root's log, "MM-DD HH:MM:SS.mmm D/TAG(  PID): text", as the platform's log
// writes it.
inline void log(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void log(const char *tag, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char line[640];
    int n = snprintf(line, sizeof line, "%02d-%02d %02d:%02d:%02d.%03d D/%s(%5d): %s\n",
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (int)(tv.tv_usec / 1000), tag, (int)getpid(), text);
    if (n > (int)sizeof line - 1) n = (int)sizeof line - 1;
    if (root().empty()) return;
    record("/sim/log/main.log", std::string(line, (size_t)n));
}

// Parses "aa:bb:cc:dd:ee:ff" into six bytes; false when it is not an address.
inline bool parse_address(const std::string &text, unsigned char out[6]) {
    unsigned v[6];
    char tail;
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
               &tail) != 6)
        return false;
    for (int i = 0; i < 6; i++) out[i] = (unsigned char)v[i];
    return true;
}

// A sleep that ends early when `stop()` becomes true (checked under `lock`, woken by `cv`).
template <typename Stop>
bool sleep_unless(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, int ms,
                  Stop stop) {
    return cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), stop);
}

}  // namespace simmod
