// Times in UTC: see utc_time.h.
#include "station/utc_time.h"

namespace {

std::string utc_text(time_t at, const char *format) {
    struct tm tm;
    gmtime_r(&at, &tm);
    // Room for the longer of the two formats used here: 20 characters and the terminator.
    char buf[32];
    strftime(buf, sizeof buf, format, &tm);
    return buf;
}

}  // namespace

std::string utc_iso_text(time_t at) {
    return utc_text(at, "%Y-%m-%dT%H:%M:%SZ");
}

bool utc_iso_parse(const std::string &text, time_t *at) {
    struct tm tm = {};
    const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // strptime stops at the first character it has no use for, so text after the "Z" must be
    // refused here.
    if (!end || *end) return false;
    *at = timegm(&tm);
    return true;
}

std::string utc_iso_now() {
    return utc_iso_text(time(nullptr));
}

std::string utc_file_stamp() {
    return utc_text(time(nullptr), "%Y%m%d-%H%M%S");
}
