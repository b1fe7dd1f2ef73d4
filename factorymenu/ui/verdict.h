// The verdict of a test item and the signature of every menu row and item entry. Shared by
// the menus, the screen helpers that turn keys into verdicts, and every test item.
#pragma once

#include <cstdint>

typedef int32_t TestResult;

enum : TestResult {
    RESULT_UNTESTED = 0,  // not tested, or the item ended without a verdict
    RESULT_FAIL = 1,
    RESULT_PASS = 2,
};

// An item or menu-row entry: called on the main thread, returns a TestResult (items) or 0.
typedef int (*ItemHandler)();
