// The version and banner texts: see banner.h.
#include "testagent/handlers/banner.h"

#include <cstdio>
#include <string>

#include "platform/properties.h"

const char *testGetBanner() {
    static char banner[128];
    // __DATE__ pads a one-digit day with a blank ("Jan  5 2024"); the banner separates the
    // parts by single blanks. Made once: every version answer asks for the banner.
    static const std::string built = [] {
        char month[4] = "";
        int day = 0, year = 0;
        sscanf(__DATE__, "%3s %d %d", month, &day, &year);
        return std::string(month) + " " + std::to_string(day) + " " + std::to_string(year) + " " +
               __TIME__;
    }();
    char release[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", release, "2.3");
    if (snprintf(banner, sizeof banner, "AutoTest for android %s, %s", release, built.c_str()) >=
        (int)sizeof banner)
        banner[sizeof banner - 1] = '\0';
    return banner;
}

const char *testGetVersion() {
    return "v0.3.1";
}

int testFormatVersionText(char *text, size_t size) {
    return snprintf(text, size, "Autotest Version: %s %s", testGetBanner(), testGetVersion());
}
