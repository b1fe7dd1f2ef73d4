// The agent's version and banner texts: what the version command answers, and what test_Init
// logs when the agent starts.
#pragma once

#include <cstddef>

// "AutoTest for android <release>, <Mmm dd yyyy> <hh:mm:ss>", in a static buffer.
const char *testGetBanner();
// "v0.3.1"
const char *testGetVersion();
// "Autotest Version: <banner> <version>" into `text` of `size` bytes; the length it needs, as
// snprintf counts it.
int testFormatVersionText(char *text, size_t size);
