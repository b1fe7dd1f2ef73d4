// The verdict of a test item. The screen helpers and the key queue turn the operator's keys
// into it; every test item returns one, and the program core stores it.
#pragma once

#include <cstdint>

typedef int32_t TestResult;

enum : TestResult {
    RESULT_UNTESTED = 0,  // not tested, or the item ended without a verdict
    RESULT_FAIL = 1,
    RESULT_PASS = 2,
};
