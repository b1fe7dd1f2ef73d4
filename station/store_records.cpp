// Records of the results store: see store_records.h.
#include "station/store_records.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "station/results.h"
#include "station/utc_time.h"

namespace {

std::string dumped(const nlohmann::ordered_json &j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

StoreRecord store_record_run(const RunRecord &run) {
    return {"run", "run/" + run.uuid, dumped(results_run_start_json(run))};
}

StoreRecord store_record_step(const RunRecord &run, size_t step) {
    nlohmann::ordered_json j = results_step_json(run.steps[step], step);
    j["run"] = run.uuid;
    j["handset"] = identity_key(run.handset, run.root);
    j.erase("frames");  // the frames stay in the journal and the record file
    return {"step", "step/" + run.uuid + "/" + std::to_string(step + 1), dumped(j)};
}

StoreRecord store_record_end(const RunRecord &run) {
    nlohmann::ordered_json j = results_run_end_json(run);
    j["uuid"] = run.uuid;
    // From the run's own start and duration: a run stored from the journal of a killed station,
    // perhaps days later, ended when its last step did, not when it was reported.
    time_t started;
    j["ended"] = utc_iso_parse(run.started, &started)
                     ? utc_iso_text(started + (time_t)(run.duration_ms / 1000))
                     : utc_iso_now();
    return {"end", "end/" + run.uuid, dumped(j)};
}

std::string store_new_uuid() {
    std::random_device source;
    uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        uint32_t v = source();
        for (int k = 0; k < 4; k++) b[i + k] = (uint8_t)(v >> (8 * k));
    }
    b[6] = (uint8_t)((b[6] & 0x0f) | 0x40);
    b[8] = (uint8_t)((b[8] & 0x3f) | 0x80);
    char text[40];
    snprintf(text, sizeof text,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    return text;
}
