// Times as the station writes them: in UTC, so that the records of stations in other time
// zones sort and compare as they stand.
#pragma once

#include <ctime>
#include <string>

// `at` as "2024-05-01T06:00:00Z", the form of every time in the results and the store.
std::string utc_iso_text(time_t at);
// The time of such a text: false when it is not one.
bool utc_iso_parse(const std::string &text, time_t *at);
// Now, in that form.
std::string utc_iso_now();
// Now as "20240501-060000", for the names of files.
std::string utc_file_stamp();
