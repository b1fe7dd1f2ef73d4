// Capture of the connectivity co-processor's diagnostic log stream into time-stamped files
// under "/data/slog/factorytestlog", so a failed radio test can be analysed afterwards.
//
// Relies on the properties "ro.modem.wcn.enable" (0 or empty: the co-processor is off) and
// "ro.modem.wcn.diag" (the device node that delivers the stream), and on that node delivering
// log bytes on each read. The thread shares nothing with the rest of the program but the log.
#pragma once

#include <cstddef>
#include <ctime>

#define CP2_LOG_PATH_MAX 128
#define CP2_LOG_ROTATE_BYTES 5242880

// Creates the log directories and composes a new file path named by the current local time.
// On a directory error the path is left empty. Always 0.
int cp2_log_make_path(char *path, size_t size);
// The body of the capture thread: runs while the co-processor is enabled and its device can
// be read; returns after an error, when the capture is disabled, or after cp2_log_stop.
void test_get_cp2_log();
// Start-up step: creates the capture thread (detached) and logs the outcome.
void cp2_log_start();

// With true, asks a running capture to end within a fraction of a second (tests, an orderly
// shutdown); false withdraws the request before a new capture starts.
void cp2_log_request_stop(bool stop);
// The clock that names the files (time() by default); tests put in a clock of their own.
void cp2_log_set_clock(time_t (*clock)(time_t *));
