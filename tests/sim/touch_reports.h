// A touch panel's records read back and decoded as the programs decode them, for the tests of
// touches injected by the simulator (its own operations and the web view's).
#pragma once

#include <linux/input.h>
#include <utility>
#include <vector>

#include "tests/support/input_records.h"

struct Touch {
    std::vector<std::pair<int, int>> points;  // one per report with a position, in pixels
    int reports = 0;
    int contacts = 0;               // tracking ids begun
    int tracking_id = -2;           // the first contact's
    bool lifted = false;            // a tracking id -1 came
    int presses = 0, releases = 0;  // of BTN_TOUCH
};

// Positions as the programs compute them on the default handset (a 480 x 854 display, a panel
// of 960 x 1708): value x screen size / axis span.
inline Touch decode_touch(const std::vector<InputRecord> &records) {
    Touch t;
    int x = -1, y = -1;
    for (const auto &r : records) {
        if (r.type == EV_ABS && r.code == ABS_MT_POSITION_X) x = r.value * 480 / 960;
        if (r.type == EV_ABS && r.code == ABS_MT_POSITION_Y) y = r.value * 854 / 1708;
        if (r.type == EV_ABS && r.code == ABS_MT_TRACKING_ID) {
            if (r.value < 0) {
                t.lifted = true;
            } else {
                if (t.contacts == 0) t.tracking_id = r.value;
                t.contacts++;
            }
        }
        if (r.type == EV_KEY && r.code == BTN_TOUCH) (r.value ? t.presses : t.releases)++;
        if (r.type == EV_SYN && r.code == SYN_REPORT) {
            t.reports++;
            if (x >= 0 && y >= 0) t.points.push_back({x, y});
            x = y = -1;
        }
    }
    return t;
}
