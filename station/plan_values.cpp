// The values of the agent's answers: see plan_values.h. The layouts are the agent's response
// bytes; a value is only taken when the answer carries all of its bytes.
#include "station/plan_values.h"

#include <cstdlib>
#include <cstring>

namespace {

// Payload bytes run from 0 to 255, so -1 can stand for "any" without hiding a real operation.
enum { ANY_OP = -1 };

void add(std::vector<PlanValue> *out, const char *name, double v) {
    out->push_back({name, v});
}

void gpio_level(const StationResponse &rsp, std::vector<PlanValue> *out) {
    if (rsp.bytes.size() >= 1) add(out, "level", rsp.bytes[0]);
}

void i2c_value(const StationResponse &rsp, std::vector<PlanValue> *out) {
    // The value is the second byte, so an answer of one byte adds nothing and plan_value_of then
    // returns false for "value".
    if (rsp.bytes.size() >= 2) add(out, "value", rsp.bytes[1]);
}

void sensor_status(const StationResponse &rsp, std::vector<PlanValue> *out) {
    if (rsp.bytes.size() >= 1) add(out, "status", rsp.bytes[0]);
}

// Column, row, then key code and GPIO high byte first; key 0xffff is "no key".
void keypad_key(const StationResponse &rsp, std::vector<PlanValue> *out) {
    // All six bytes of the layout must be there, though only the first four are used: a shorter
    // answer gives none of the three values rather than some of them.
    if (rsp.bytes.size() < 6) return;
    // The bytes are promoted to int before the shift, so ff ff gives 65535 and not a negative
    // number.
    add(out, "key", rsp.bytes[2] << 8 | rsp.bytes[3]);
    add(out, "row", rsp.bytes[1]);
    add(out, "col", rsp.bytes[0]);
}

void headset_state(const StationResponse &rsp, std::vector<PlanValue> *out) {
    if (rsp.bytes.size() >= 1) add(out, "state", rsp.bytes[0]);
}

// A recording is 16-bit little-endian mono at 16000 Hz: its tone from the zero crossings.
void recording_tone(const StationResponse &rsp, std::vector<PlanValue> *out) {
    // Two bytes make a sample and an odd last byte is dropped: 7 bytes are 3 samples.
    size_t n = rsp.bytes.size() / 2;
    // One sample has no neighbour to cross zero against, and none would make the length below zero
    // seconds and divide by it. Neither "tone_hz" nor "peak" is added then.
    if (n < 2) return;
    int crossings = 0, peak = 0;
    int16_t prev = 0;
    for (size_t i = 0; i < n; i++) {
        // The cast to 16 bits brings the sign back: bytes 00 80 make 32768 as an int and -32768 as
        // a sample.
        int16_t s = (int16_t)(rsp.bytes[2 * i] | rsp.bytes[2 * i + 1] << 8);
        // Zero counts as positive, so 5, 0, 5 is no crossing while 5, -1, 5 is two. The first
        // sample is skipped because prev does not hold a sample yet.
        if (i > 0 && (prev < 0) != (s < 0)) crossings++;
        // abs works on the promoted int, so -32768 gives 32768; peak is an int because that does
        // not fit in int16_t.
        if (abs(s) > peak) peak = abs(s);
        prev = s;
    }
    // A wave crosses zero twice in each period, so half the crossings over the seconds recorded is
    // the frequency: 2000 crossings in 16000 samples (1 s) give 1000 Hz.
    add(out, "tone_hz", crossings / 2.0 / ((double)n / 16000));
    add(out, "peak", peak);
}

int32_t s32_at(const std::vector<uint8_t> &b, size_t at) {
    // The caller must make sure that four bytes exist from `at`. Widening to unsigned before the
    // shifts keeps a high top byte from overflowing an int: c4 ff ff ff becomes 0xffffffc4, which
    // is -60.
    return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                     (uint32_t)b[at + 3] << 24);
}

void wifi_count(const StationResponse &rsp, std::vector<PlanValue> *out) {
    add(out, "count", (double)(rsp.bytes.size() / 6));
}

// 10 bytes per access point, the level in the last four: the strongest and the weakest.
void wifi_levels(const StationResponse &rsp, std::vector<PlanValue> *out) {
    size_t count = rsp.bytes.size() / 10;
    add(out, "count", (double)count);
    // With no entry there is nothing to start the comparison from, so "count" is 0 and the two
    // levels are absent instead of a made-up 0 dBm.
    if (count == 0) return;
    // Both start from the first entry and not from 0, which would beat every negative level.
    // Levels of -70, -45 and -88 end as -45 for the best and -88 for the worst.
    int32_t best = s32_at(rsp.bytes, 6), worst = best;
    for (size_t i = 1; i < count; i++) {
        int32_t level = s32_at(rsp.bytes, 10 * i + 6);
        if (level > best) best = level;
        if (level < worst) worst = level;
    }
    add(out, "level", best);
    add(out, "weakest", worst);
}

void bt_count(const StationResponse &rsp, std::vector<PlanValue> *out) {
    add(out, "count", (double)(rsp.bytes.size() / 6));
}

void gps_satellites(const StationResponse &rsp, std::vector<PlanValue> *out) {
    if (rsp.bytes.size() >= 1) add(out, "satellites", rsp.bytes[0]);
}

// A null name marks an unused slot in a row of kSources; a used slot needs a unit that is not
// null, "" for a plain number.
struct ValueName {
    const char *name;
    const char *unit;
};

// One row for each kind of answer. The names a row lists are what plans are checked against, and
// its get function must add values under those same names, or a name accepted beforehand is never
// found in an answer. Slots left out of names are null.
const struct ValueSource {
    uint8_t sub_cmd;
    int op;             // payload byte 0, or ANY_OP
    const char *words;  // a command line of this answer, and its form as the help shows it
    const char *shown;
    ValueName names[4];
    void (*get)(const StationResponse &rsp, std::vector<PlanValue> *out);
} kSources[] = {
    {0x07, 0x00, "gpio read 5 1", "gpio read", {{"level", ""}}, gpio_level},
    {0x11, ANY_OP, "i2c read 2 0x3c 0", "i2c read", {{"value", ""}}, i2c_value},
    {0x15, ANY_OP, "sensor 1", "sensor", {{"status", ""}}, sensor_status},
    {0x01, 0x02, "keypad read", "keypad read", {{"key", ""}, {"row", ""}, {"col", ""}}, keypad_key},
    {0x0C, 0x06, "headset", "headset", {{"state", ""}}, headset_state},
    {0x0A,
     ANY_OP,
     "audio record builtin",
     "audio record",
     {{"tone_hz", "Hz"}, {"peak", ""}},
     recording_tone},
    {0x10, 0x03, "wifi fetch", "wifi fetch", {{"count", ""}}, wifi_count},
    {0x10,
     0x05,
     "wifi levels",
     "wifi levels",
     {{"count", ""}, {"level", "dBm"}, {"weakest", "dBm"}},
     wifi_levels},
    {0x0F, 0x03, "bt fetch", "bt fetch", {{"count", ""}}, bt_count},
    {0x16, 0x03, "gps satellites", "gps satellites", {{"satellites", ""}}, gps_satellites},
};

// The values every answer has.
const ValueName kEvery[] = {{"result", ""}, {"length", "bytes"}};

const ValueSource *source_of(const StationRequest &req) {
    // -2 equals neither a payload byte nor ANY_OP, so a request without payload matches only the
    // rows that take any operation.
    int op = req.payload.empty() ? -2 : req.payload[0];
    for (const auto &s : kSources)
        if (s.sub_cmd == req.sub_cmd && (s.op == ANY_OP || s.op == op)) return &s;
    return nullptr;
}

// "byte:N" or "s32:N": the width and the offset.
bool raw_form(const std::string &name, size_t *width, size_t *at) {
    const char *digits;
    if (name.compare(0, 5, "byte:") == 0) {
        *width = 1;
        digits = name.c_str() + 5;
    } else if (name.compare(0, 4, "s32:") == 0) {
        *width = 4;
        digits = name.c_str() + 4;
    } else {
        return false;
    }
    // strtoul leaves end at the first character it did not use, so anything after the number is
    // refused: "byte:12" gives offset 12, while "byte:", "byte:1x" and "byte:2048" fail. The width
    // may already be written by then, so callers use the outputs only after true.
    char *end = nullptr;
    unsigned long v = strtoul(digits, &end, 10);
    if (!*digits || *end || v >= 2048) return false;
    *at = v;
    return true;
}

}  // namespace

std::vector<PlanValue> plan_values(const StationRequest &req, const StationResponse &rsp) {
    std::vector<PlanValue> out = {{"result", (double)rsp.length},
                                  {"length", (double)rsp.bytes.size()}};
    const ValueSource *s = source_of(req);
    // A failed answer carries no bytes: it has no values beyond the two above.
    if (s && rsp.length >= 0) s->get(rsp, &out);
    return out;
}

// The names come from the table alone, so an actual answer may still lack some of them. Raw forms
// are not listed; plan_value_known tests those first.
std::vector<std::string> plan_value_names(const StationRequest &req) {
    std::vector<std::string> names;
    for (const auto &v : kEvery) names.push_back(v.name);
    if (const ValueSource *s = source_of(req))
        for (const auto &v : s->names)
            if (v.name) names.push_back(v.name);
    return names;
}

std::string plan_value_unit(const StationRequest &req, const std::string &name) {
    for (const auto &v : kEvery)
        if (name == v.name) return v.unit;
    if (const ValueSource *s = source_of(req))
        for (const auto &v : s->names)
            if (v.name && name == v.name) return v.unit;
    return "";
}

std::vector<PlanValueForm> plan_value_forms() {
    std::vector<PlanValueForm> forms;
    for (const auto &s : kSources) {
        // The words are the table's own string literals, so the pointers stay valid after this
        // returns.
        PlanValueForm f{s.words, s.shown, {}};
        for (const auto &v : s.names)
            if (v.name) f.values.push_back({v.name, v.unit});
        forms.push_back(f);
    }
    return forms;
}

std::string plan_values_help(const std::string &command) {
    auto listed = [](const ValueName *names, size_t n) {
        std::string out;
        // Stops at the first null name, so a row must fill its slots from the left. The
        // recording's row comes out as "tone_hz (Hz), peak".
        for (size_t i = 0; i < n && names[i].name; i++) {
            out += std::string(i ? ", " : "") + names[i].name;
            if (*names[i].unit) out += std::string(" (") + names[i].unit + ")";
        }
        return out;
    };
    std::string out =
        "values a plan's limits can check (\"expect\": {\"values\": ...}), with their units:\n"
        "  every answer: " +
        listed(kEvery, 2) + "; byte:N and s32:N read its bytes\n";
    for (const auto &s : kSources) {
        std::string words = s.words;
        // The added space makes whole words match: "wifi" finds "wifi fetch", but "gp" does not
        // find "gpio read". The second test takes forms that are the command alone, such as
        // "headset".
        if (words.compare(0, command.size() + 1, command + " ") != 0 && words != command) continue;
        out += std::string("  ") + s.shown + ": " + listed(s.names, 4) + "\n";
    }
    return out;
}

bool plan_value_known(const StationRequest &req, const std::string &name) {
    size_t width, at;
    if (raw_form(name, &width, &at)) return true;
    for (const auto &n : plan_value_names(req))
        if (n == name) return true;
    return false;
}

bool plan_value_of(const StationRequest &req, const StationResponse &rsp, const std::string &name,
                   double *out) {
    size_t width, at;
    if (raw_form(name, &width, &at)) {
        // "s32:4" needs 8 bytes. raw_form keeps the offset below 2048, so the sum cannot wrap
        // round.
        if (at + width > rsp.bytes.size()) return false;
        *out = width == 1 ? rsp.bytes[at] : s32_at(rsp.bytes, at);
        return true;
    }
    for (const auto &v : plan_values(req, rsp))
        if (v.name == name) {
            *out = v.value;
            return true;
        }
    return false;
}
