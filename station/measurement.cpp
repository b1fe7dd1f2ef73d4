// Measurements of plan steps: see measurement.h.
#include "station/measurement.h"

#include <cmath>
#include <cstdio>

#include "station/plan_values.h"

using json = nlohmann::ordered_json;

namespace {

// "1800 Hz", "3": a number with its unit.
std::string with_unit(double v, const std::string &unit) {
    return measurement_number_text(v) + (unit.empty() ? "" : " " + unit);
}

}  // namespace

// Ten significant digits hide the noise of binary fractions (0.1 + 0.2 gives "0.3") and %g drops a
// zero fraction (3.0 gives "3"). A longer whole number turns to an exponent: 12345678901 gives
// "1.23456789e+10".
std::string measurement_number_text(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::vector<Measurement> measurements_of(const PlanStep &step, const StationResponse *rsp) {
    std::vector<Measurement> out;
    const PlanExpect &e = step.expect;
    if (e.has_result) {
        Measurement m;
        m.name = "result";
        m.has_expected = true;
        m.expected = e.result;
        if (rsp) {
            m.measured = true;
            // The agent's result travels in the response's length field, so that is what the
            // plan's number is compared with.
            m.value = rsp->length;
        }
        out.push_back(m);
    }
    for (const auto &limit : e.limits) {
        Measurement m;
        m.name = limit.value;
        m.unit = limit.unit;
        m.has_min = limit.has_min;
        m.min = limit.min;
        m.has_max = limit.has_max;
        m.max = limit.max;
        m.has_expected = limit.has_equals;
        m.expected = limit.equals;
        // The null test comes first, so plan_value_of is not reached without an answer. When the
        // value is not found the entry still goes into the list, unmeasured, and is reported as
        // missing.
        m.measured = rsp && plan_value_of(step.request, *rsp, limit.value, &m.value);
        out.push_back(m);
    }
    for (auto &m : out) {
        // Both ends of a range are inside it: with -75 to 0, a value of -75 holds and -80 does
        // not. A side whose flag is off is not compared, so its default 0 never acts as a limit.
        bool held = m.measured && (!m.has_expected || m.value == m.expected) &&
                    (!m.has_min || m.value >= m.min) && (!m.has_max || m.value <= m.max);
        // Missing is decided before held, because an unmeasured entry has held false too and would
        // otherwise be called failed.
        m.outcome = !m.measured ? MEASUREMENT_MISSING
                    : held      ? MEASUREMENT_PASSED
                                : MEASUREMENT_FAILED;
    }
    return out;
}

// A missing value counts as not held. The pointer leads into ms itself, so it is good only while
// the caller's vector lives and is not changed.
const Measurement *measurement_first_failure(const std::vector<Measurement> &ms) {
    for (const auto &m : ms)
        if (m.outcome != MEASUREMENT_PASSED) return &m;
    return nullptr;
}

std::string measurement_value_text(const Measurement &m) {
    return m.measured ? with_unit(m.value, m.unit) : "none";
}

std::string measurement_limits_text(const Measurement &m) {
    // An exact value hides a range given beside it. A range writes the unit once, after its upper
    // end.
    if (m.has_expected) return "equal to " + with_unit(m.expected, m.unit);
    if (m.has_min && m.has_max)
        return measurement_number_text(m.min) + " to " + with_unit(m.max, m.unit);
    if (m.has_min) return "at least " + with_unit(m.min, m.unit);
    if (m.has_max) return "at most " + with_unit(m.max, m.unit);
    return "";
}

// The tests repeat the comparisons of measurements_of, so a measurement that passed falls through
// to "". With both an exact value and a range, the exact value is the one complained of first.
std::string measurement_failure_text(const Measurement &m) {
    if (!m.measured) return "the answer has no " + m.name;
    std::string shown = m.name + " " + measurement_value_text(m);
    // A range is named whole: which side was crossed is said before it.
    std::string limits = m.has_min && m.has_max ? " (" + measurement_limits_text(m) + ")" : "";
    if (m.has_expected && m.value != m.expected)
        return shown + ", expected " + with_unit(m.expected, m.unit);
    if (m.has_min && m.value < m.min)
        return shown + " is below the minimum " + with_unit(m.min, m.unit) + limits;
    if (m.has_max && m.value > m.max)
        return shown + " is above the maximum " + with_unit(m.max, m.unit) + limits;
    return "";
}

std::string measurement_line(const Measurement &m) {
    std::string limits = measurement_limits_text(m);
    return m.name + " " + measurement_value_text(m) + (limits.empty() ? "" : " (" + limits + ")") +
           ": " + measurement_outcome_name(m.outcome);
}

const char *measurement_outcome_name(MeasurementOutcome o) {
    switch (o) {
        case MEASUREMENT_PASSED:
            return "passed";
        case MEASUREMENT_FAILED:
            return "failed";
        default:
            return "missing";
    }
}

json measurement_json(const Measurement &m) {
    // Whole numbers stay whole in the file (a count, a level, a byte).
    auto number = [](double v) -> json {
        // Below 1e15 a double holds whole numbers exactly and int64_t has room for them, so the
        // cast loses nothing: -61.0 is written as -61, while 2.5 stays a fraction.
        if (v == std::floor(v) && std::fabs(v) < 1e15) return (int64_t)v;
        return v;
    };
    json j = {{"name", m.name}, {"unit", m.unit}};
    // A limit that is not set gets no key at all, which lets measurement_from_json tell it from a
    // limit of 0.
    if (m.has_min) j["min"] = number(m.min);
    if (m.has_max) j["max"] = number(m.max);
    if (m.has_expected) j["expected"] = number(m.expected);
    j["value"] = m.measured ? number(m.value) : json(nullptr);
    j["outcome"] = measurement_outcome_name(m.outcome);
    return j;
}

bool measurement_from_json(const json &j, Measurement *m) {
    // A refusal comes before *m is reset, so the caller's measurement is left as it was.
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) return false;
    *m = Measurement();
    m->name = j["name"].get<std::string>();
    if (j.contains("unit") && j["unit"].is_string()) m->unit = j["unit"].get<std::string>();
    struct {
        const char *key;
        bool *has;
        double *v;
    } parts[] = {{"min", &m->has_min, &m->min},
                 {"max", &m->has_max, &m->max},
                 {"expected", &m->has_expected, &m->expected},
                 {"value", &m->measured, &m->value}};
    for (auto &p : parts) {
        auto it = j.find(p.key);
        // A value written as null is not a number, so measured stays false and a missing value
        // survives the round trip.
        if (it == j.end() || !it->is_number()) continue;
        *p.has = true;
        *p.v = it->get<double>();
    }
    std::string outcome = j.value("outcome", "");
    m->outcome = outcome == "passed"   ? MEASUREMENT_PASSED
                 : outcome == "failed" ? MEASUREMENT_FAILED
                                       : MEASUREMENT_MISSING;
    return true;
}
