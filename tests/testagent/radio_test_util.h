// Helpers of the radio tests: changing a simulated radio's settings in a test's root and
// calling a handler with a payload.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testagent/core/dispatch.h"
#include "tests/support/temp_root.h"
#include "tests/testagent/agent_test_util.h"

// Merges `change` into the root's "sim/<radio>.json" (the simulated chip reads it at each
// operation that depends on it).
inline void set_radio(const TempRoot &root, const std::string &radio,
                      const nlohmann::json &change) {
    std::string file = "/sim/" + radio + ".json";
    nlohmann::json cfg = nlohmann::json::parse(root.read(file), nullptr, false);
    if (!cfg.is_object()) cfg = nlohmann::json::object();
    cfg.merge_patch(change);
    root.write(file, cfg.dump(2) + "\n");
}

inline HandlerAnswer call(TestHandler fn, const std::vector<uint8_t> &payload) {
    uint8_t rsp[2048];
    HandlerAnswer a;
    a.result = fn(payload.data(), (int)payload.size(), rsp, sizeof rsp);
    if (a.result > 0) a.bytes.assign(rsp, rsp + a.result);
    return a;
}

// Repeats a polling command until it answers 0; false after timeout_ms.
inline bool poll_until_zero(TestHandler fn, const std::vector<uint8_t> &payload,
                            int timeout_ms = 5000) {
    return wait_until([&] { return call(fn, payload).result == 0; }, timeout_ms);
}
