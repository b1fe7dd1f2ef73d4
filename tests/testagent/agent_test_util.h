// Helpers shared by the agent's tests: counting log lines and driving the driver's sidecars.
#pragma once

#include <string>

#include "tests/support/temp_root.h"

// How often `text` occurs in `haystack`.
inline int count_of(const std::string &haystack, const std::string &text) {
    int n = 0;
    for (size_t pos = haystack.find(text); pos != std::string::npos;
         pos = haystack.find(text, pos + text.size()))
        n++;
    return n;
}

// The lines of the driver's request record ("OP REQUEST ARG").
inline std::string driver_requests(const TempRoot &root) {
    return root.read("/sim/dev/autotst/requests");
}
