// Measurements: every value a plan step checks, with its unit, its limits (or the value it must
// equal), the value the answer carried and whether it held. They are what a line keeps of a
// step beyond its verdict: the results files, the JUnit properties and the results store carry
// them, and a failure names the measurement that failed with its unit and limits.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/station_link.h"

enum MeasurementOutcome {
    MEASUREMENT_PASSED,
    MEASUREMENT_FAILED,
    MEASUREMENT_MISSING,  // the answer did not carry the value (a failed answer has none)
};

struct Measurement {
    std::string name;
    std::string unit;  // "" for a plain number
    bool has_min = false, has_max = false, has_expected = false;
    double min = 0, max = 0, expected = 0;
    bool measured = false;
    double value = 0;
    MeasurementOutcome outcome = MEASUREMENT_MISSING;
};

// The step's measurements of this answer: the agent's result when the step expects one, then
// each value its limits check, in the plan's order. Without an answer (null: the link failed)
// every one is missing.
std::vector<Measurement> measurements_of(const PlanStep &step, const StationResponse *rsp);
// The first measurement that did not hold, or null.
const Measurement *measurement_first_failure(const std::vector<Measurement> &ms);

// "-61 dBm", "3"
std::string measurement_value_text(const Measurement &m);
// "-75 to 0 dBm", "at least 3", "at most 1 bytes", "equal to 90"; "" without limits.
std::string measurement_limits_text(const Measurement &m);
// Why it did not hold: "level -80 dBm is below the minimum -75 dBm (-75 to 0 dBm)",
// "satellites 2 is below the minimum 3", or "the answer has no level".
std::string measurement_failure_text(const Measurement &m);
// One line for people: "level -61 dBm (-75 to 0 dBm): passed".
std::string measurement_line(const Measurement &m);

const char *measurement_outcome_name(MeasurementOutcome o);  // "passed", "failed", "missing"
nlohmann::ordered_json measurement_json(const Measurement &m);
// The inverse of measurement_json; false when the object is not one.
bool measurement_from_json(const nlohmann::ordered_json &j, Measurement *m);
// A number as the results write it: whole numbers without a fraction, others to 10 digits.
std::string measurement_number_text(double v);
