// Results of plan runs as text, JSON and JUnit XML: see results.h. The decoded answers come
// from the handset and may hold any byte, so JSON is written with invalid UTF-8 replaced and
// XML with every character checked.
#include "station/results.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::ordered_json;

namespace {

// Indexed by a step's verdict in results_step_line, so the order here must follow the numeric
// order of the verdict values. Each mark is four characters wide, which keeps the columns after it
// aligned; hence the space after ERR.
const char *kMark[] = {"PASS", "FAIL", "SKIP", "ERR "};

// Three decimals keep the full millisecond, and no unit is added because the text goes into JUnit
// time attributes and the CSV duration column: 1234 gives 1.234.
std::string seconds(int64_t ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    return buf;
}

std::string short_seconds(int64_t ms) {
    char buf[32];
    // Below ten seconds two decimals are shown, from there on one: 450 gives "0.45 s" and 12345
    // gives "12.3 s".
    snprintf(buf, sizeof buf, ms < 10000 ? "%.2f s" : "%.1f s", ms / 1000.0);
    return buf;
}

// Reverses the division by 1000.0 done when the JSON is written. Rounding matters: a product that
// lands just below a whole number would lose a millisecond if it were truncated. A missing key or
// a value that is not a number reads as 0.
int64_t ms_of(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? std::llround(it->get<double>() * 1000) : 0;
}

// A missing key, a null and a value of another type all read as empty text, so the readers below
// can take optional fields without a test of their own.
std::string text_of(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only a number stored as an integer counts; 2.0 reads as 0, just as a missing key does.
int int_of(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::vector<uint8_t> hex_of(const json &j, const char *key) {
    std::vector<uint8_t> out;
    station_parse_hex(text_of(j, key), &out);
    return out;
}

// Without a line end, find gives npos and substr then takes the whole text.
std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// What a step's line says after its time: the answer when it passed, the reason otherwise.
std::string step_note(const StepRecord &r) {
    // For a step that passed, the number names the attempt that gave the answer: three attempts
    // add "(attempt 3)". Otherwise it is a total after the reason: "(3 attempts)". A single
    // attempt or poll is not mentioned.
    if (r.verdict == PLAN_PASSED) {
        std::string note = first_line(r.text);
        if (r.polls > 1) note += " (after " + std::to_string(r.polls) + " polls)";
        if (r.attempts > 1) note += " (attempt " + std::to_string(r.attempts) + ")";
        return note;
    }
    std::string note = r.reason;
    if (r.attempts > 1) note += " (" + std::to_string(r.attempts) + " attempts)";
    return note;
}

// The handset in a JUnit class name: its serial number, its IMEI, or its root's last folder.
std::string handset_label(const RunRecord &run) {
    if (!run.handset.serial.empty()) return run.handset.serial;
    if (!run.handset.imei.empty()) return run.handset.imei;
    std::string root = run.root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // When the root has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is
    // used. With the end slashes dropped above, /media/unit7/ becomes unit7.
    return root.empty() ? "handset" : root.substr(root.rfind('/') + 1);
}

// 3.0 is written as 3 while 3.5 stays as it is. The bound of 1e15 keeps the cast inside int64_t,
// and a NaN or an infinity fails the test and stays a double, which the JSON library writes as
// null.
json number_json(double v) {
    // Whole numbers stay whole in the file (a count, a level, a byte).
    if (v == std::floor(v) && std::fabs(v) < 1e15) return (int64_t)v;
    return v;
}

json frame_json(const PlanFrame &f) {
    json j = {{"sent", station_hex(f.sent)},
              {"at_s", f.at_ms / 1000.0},
              {"took_s", f.took_ms / 1000.0},
              {"attempt", f.attempt},
              {"poll", f.poll}};
    // A null result is how frame_from_json recognises a frame without an answer, so an answer
    // whose result is 0 stays distinct from no answer at all.
    if (f.answered) {
        j["result"] = f.result;
        j["received"] = station_hex(f.received);
    } else {
        j["result"] = nullptr;
        j["received"] = nullptr;
    }
    return j;
}

PlanFrame frame_from_json(const json &j) {
    PlanFrame f;
    f.sent = hex_of(j, "sent");
    f.at_ms = ms_of(j, "at_s");
    f.took_ms = ms_of(j, "took_s");
    f.attempt = int_of(j, "attempt");
    f.poll = j.value("poll", false);
    // The contains test has to come first: on a const JSON object, operator[] with a key that is
    // not there is undefined behaviour. The same pattern guards the other lookups with [] in the
    // readers below.
    f.answered = j.contains("result") && j["result"].is_number_integer();
    if (f.answered) {
        f.result = j["result"].get<int32_t>();
        f.received = hex_of(j, "received");
    }
    return f;
}

// An empty answer is written as null; prompt_from_json reads that null back as empty text, so the
// record survives the round trip.
json prompt_json(const PromptRecord &p) {
    return {{"text", p.text},
            {"asked", p.asked},
            {"answer", p.answer.empty() ? json(nullptr) : json(p.answer)},
            {"by", p.by},
            {"waited_s", p.waited_ms / 1000.0}};
}

PromptRecord prompt_from_json(const json &j) {
    PromptRecord p;
    p.text = text_of(j, "text");
    p.asked = j.value("asked", false);
    p.answer = text_of(j, "answer");
    p.by = text_of(j, "by");
    p.waited_ms = ms_of(j, "waited_s");
    return p;
}

// The operator's part of a step, for its JUnit output.
std::string prompt_line(const PromptRecord &p) {
    // Three endings are possible: not asked, no answer after the wait, or the answer with where it
    // was given and how long it took, such as "answered yes after 2.50 s" when the place is
    // unknown.
    std::string line = "prompt \"" + p.text + "\": ";
    if (!p.asked) return line + "not asked\n";
    if (p.answer.empty()) return line + "no answer after " + short_seconds(p.waited_ms) + "\n";
    return line + "answered " + p.answer + (p.by.empty() ? "" : " at the " + p.by) + " after " +
           short_seconds(p.waited_ms) + "\n";
}

// What JUnit calls a step that was not judged: the link failed in it, or it never ran.
const char *error_type(const StepRecord &r) {
    // Frames decide first: a step that sent even one is a link error whatever its reason says. The
    // reason counts only for a step without frames, and rfind with position 0 tests just whether
    // the text starts with the word.
    if (!r.frames.empty()) return "link";
    return r.reason.rfind("interrupted", 0) == 0 ? "interrupted" : "not-run";
}

// A test case of JUnit: the step's verdict, its measurements and its frames as its output.
std::string junit_case(const RunRecord &run, const StepRecord &r, const std::string &classname) {
    auto attr = [](const std::string &s) { return results_xml_escape(s, true); };
    auto text = [](const std::string &s) { return results_xml_escape(s, false); };
    std::string x = "    <testcase name=\"" + attr(r.name) + "\" classname=\"" + attr(classname) +
                    "\" time=\"" + seconds(r.duration_ms) + "\"";
    // The output is gathered before the element is closed because it decides the form: a passed
    // step with nothing to show becomes a single self-closed tag, any other gets a body.
    std::string out;
    if (!r.prompt.text.empty()) out += prompt_line(r.prompt);
    for (const auto &m : r.measurements) out += measurement_line(m) + "\n";
    for (const auto &f : r.frames)
        out += "sent " + station_hex(f.sent) +
               (f.answered ? ", result " + std::to_string(f.result) + ", received " +
                                 station_hex(f.received)
                           : ", no answer") +
               "\n";
    if (r.verdict == PLAN_PASSED && out.empty()) return x + "/>\n";
    x += ">\n";
    if (r.verdict == PLAN_FAILED) {
        // The failure's body starts with the first line of the answer and adds each measurement
        // whose outcome is not passed; the full list, passed ones included, goes to system-out.
        std::string details = first_line(r.text);
        for (const auto &m : r.measurements)
            if (m.outcome != MEASUREMENT_PASSED) details += "\n" + measurement_line(m);
        x += "      <failure message=\"" + attr(r.reason) + "\" type=\"" +
             (measurement_first_failure(r.measurements) ? "measurement" : "verdict") + "\">" +
             text(details) + "</failure>\n";
    }
    // The message is the step's own reason, while the body is the error of the whole run, so every
    // step in error of one run carries the same body.
    if (r.verdict == PLAN_ERROR)
        x += "      <error message=\"" + attr(r.reason) + "\" type=\"" + error_type(r) + "\">" +
             text(run.error) + "</error>\n";
    if (r.verdict == PLAN_SKIPPED) x += "      <skipped message=\"" + attr(r.reason) + "\"/>\n";
    if (!out.empty()) x += "      <system-out>" + text(out) + "</system-out>\n";
    return x + "    </testcase>\n";
}

// The suite's properties: the handset, the run, and every measurement of its steps. The strict
// JUnit schema has no properties in a test case, so a measurement is a property of the suite
// named after its step.
std::string junit_properties(const RunRecord &run) {
    auto attr = [](const std::string &s) { return results_xml_escape(s, true); };
    // Fields that are empty are still written, as properties with an empty value, so each suite
    // has the same set of fixed properties whatever is known of its handset.
    std::vector<std::pair<std::string, std::string>> props = {
        {"handset.serial", run.handset.serial},
        {"handset.imei", run.handset.imei},
        {"handset.identity", identity_source_name(run.handset.source)},
        {"handset.root", run.root},
        {"handset.agent_version", run.agent_version},
        {"station", run.station},
        {"run.uuid", run.uuid},
        {"plan.file", run.plan_file},
        {"plan.sha256", run.plan_sha256}};
    for (const auto &r : run.steps)
        for (const auto &m : r.measurements)
            props.push_back({r.name + ": " + m.name, measurement_line(m)});
    std::string x = "    <properties>\n";
    for (const auto &p : props)
        x += "      <property name=\"" + attr(p.first) + "\" value=\"" + attr(p.second) + "\"/>\n";
    return x + "    </properties>\n";
}

// Code points from UTF-8: the length of the valid sequence at s[i], or 0.
size_t utf8_sequence(const std::string &s, size_t i, uint32_t *cp) {
    unsigned char c = (unsigned char)s[i];
    // The top bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4. A continuation byte (10xxxxxx) or anything from 0xf8 up cannot start a
    // sequence and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (len == 0 || i + len > s.size()) return 0;
    // The shift leaves just the payload bits of the first byte: the mask is 0x1f for two bytes,
    // 0x0f for three, 0x07 for four. For c3 a9, 0xc3 gives 3, and 3 << 6 | 0x29 is 0xe9.
    uint32_t v = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d >> 6) != 2) return 0;
        v = v << 6 | (d & 0x3f);
    }
    // The least code point that needs each length, indexed by the length. It refuses overlong
    // forms: c0 80 decodes to 0, which is below the 0x80 that two bytes must reach.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Besides overlong forms this refuses values past the end of Unicode and the surrogates, which
    // UTF-8 may not encode. The caller's cp is set only when the sequence is accepted.
    if (v < kLeast[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
    *cp = v;
    return len;
}

}  // namespace

std::string results_xml_escape(const std::string &text, bool attribute) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t len = utf8_sequence(text, i, &cp);
        if (len == 0) {
            // Only one byte is skipped, so the next one is tried as a new start and no valid
            // character after the damage is lost: e2 82 41 becomes two U+FFFD and then A.
            out += "\xef\xbf\xbd";
            i++;
            continue;
        }
        // XML 1.0 allows just these three characters below 0x20, and neither U+FFFE nor U+FFFF.
        // Surrogates need no test here because utf8_sequence has already refused them.
        bool allowed = cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r';
        if (cp == 0xfffe || cp == 0xffff) allowed = false;
        // In an attribute a raw tab or line end would reach the reader as a space, since XML
        // parsers normalise attribute values; the numeric references further down prevent that. In
        // element text they are copied as they are.
        if (!allowed)
            out += "\xef\xbf\xbd";
        else if (cp == '&')
            out += "&amp;";
        else if (cp == '<')
            out += "&lt;";
        else if (cp == '>')
            out += "&gt;";
        else if (cp == '"' && attribute)
            out += "&quot;";
        else if (cp == '\'' && attribute)
            out += "&apos;";
        else if (attribute && (cp == '\n' || cp == '\r' || cp == '\t'))
            out += cp == '\n' ? "&#10;" : cp == '\r' ? "&#13;" : "&#9;";
        else
            out.append(text, i, len);
        // Moves over the whole sequence, so a forbidden character of several bytes is replaced by
        // one U+FFFD, not by one for each byte.
        i += len;
    }
    return out;
}

std::string results_step_line(const RunRecord &run, size_t i) {
    const StepRecord &r = run.steps[i];
    size_t width = 0;  // the names in one column, as far as the longest (within reason)
    for (const auto &s : run.steps) width = std::max(width, s.name.size());
    // The width is only a minimum for the padding below: a name longer than 40 is not shortened to
    // it but pushes its own time to the right.
    width = std::min<size_t>(width, 40);
    // A step in error that did send frames took real time and shows it. For steps that never ran
    // the time column is left blank.
    bool ran = r.verdict == PLAN_PASSED || r.verdict == PLAN_FAILED || !r.frames.empty();
    char head[256];
    snprintf(head, sizeof head, "  %s %3zu %-*s %9s  ", kMark[r.verdict], i + 1, (int)width,
             r.name.c_str(), ran ? short_seconds(r.duration_ms).c_str() : "");
    // The note is added outside the fixed buffer, so a long answer or reason is not cut by it.
    return head + step_note(r);
}

// Counts of zero are left out, so a clean run stays short; a mixed one reads "FAIL: 30 of 32 steps
// passed, 1 failed, 1 not run, in 12.3 s". The counts are the run's stored ones, not counted again
// from its steps.
std::string results_verdict_line(const RunRecord &run) {
    std::string line = std::string(run.verdict == PLAN_PASSED ? "PASS" : "FAIL") + ": " +
                       std::to_string(run.passed) + " of " + std::to_string(run.steps.size()) +
                       " steps passed";
    if (run.failed) line += ", " + std::to_string(run.failed) + " failed";
    if (run.errors)
        line += ", " + std::to_string(run.errors) + (run.errors == 1 ? " error" : " errors");
    if (run.skipped) line += ", " + std::to_string(run.skipped) + " not run";
    line += ", in " + short_seconds(run.duration_ms);
    if (!run.error.empty()) line += " (" + run.error + ")";
    return line;
}

// Every line, the last included, ends with a line end, so a caller prints the text as it is.
// results_handset_line returns its line without one, and station_report_main adds it.
std::string results_summary(const RunRecord &run) {
    std::string out = "plan " + run.plan_name + " (" + run.plan_file + ", sha256 " +
                      run.plan_sha256.substr(0, 12) + ") on " +
                      identity_label(run.handset, run.root) + " at " + run.root + "\n";
    if (!run.agent_version.empty()) out += "agent: " + run.agent_version + "\n";
    if (!run.note.empty()) out += "note: " + run.note + "\n";
    for (size_t i = 0; i < run.steps.size(); i++) out += results_step_line(run, i) + "\n";
    return out + results_verdict_line(run) + "\n";
}

std::string results_handset_line(const RunRecord &run) {
    std::string who = identity_known(run.handset) ? identity_label(run.handset, run.root)
                                                  : std::string("no identity");
    char head[512];
    snprintf(head, sizeof head, "%s  %-24s %-24s %3d of %zu steps passed  %8s",
             kMark[run.verdict == PLAN_PASSED ? 0 : 1], run.root.c_str(), who.c_str(), run.passed,
             run.steps.size(), short_seconds(run.duration_ms).c_str());
    std::string line = head;
    // An error of the whole run takes the place of the list of failed steps and of the count of
    // steps not run.
    if (!run.error.empty()) return line + "  " + run.error;
    // Steps in error are listed beside the failed ones, with their numbers from 1: "failed: 3
    // Wi-Fi scan, 7 GPS; 2 not run". Without such steps the count of those not run follows two
    // spaces instead.
    std::string failed;
    for (size_t i = 0; i < run.steps.size(); i++)
        if (run.steps[i].verdict == PLAN_FAILED || run.steps[i].verdict == PLAN_ERROR)
            failed +=
                (failed.empty() ? "" : ", ") + std::to_string(i + 1) + " " + run.steps[i].name;
    if (!failed.empty()) line += "  failed: " + failed;
    if (run.skipped)
        line += (failed.empty() ? "  " : "; ") + std::to_string(run.skipped) + " not run";
    return line;
}

json results_step_json(const StepRecord &r, size_t index) {
    // The index in the file counts from 1 as the printed lines do; results_step_from_json takes
    // the 1 off again. Change both together.
    json step = {{"index", index + 1},
                 {"name", r.name},
                 {"command", r.command},
                 {"args", r.args},
                 {"verdict", plan_verdict_name(r.verdict)}};
    if (r.verdict != PLAN_PASSED) step["reason"] = r.reason;
    step["attempts"] = r.attempts;
    step["polls"] = r.polls;
    step["started_s"] = r.started_ms / 1000.0;
    step["duration_s"] = r.duration_ms / 1000.0;
    json measurements = json::array();
    for (const auto &m : r.measurements) measurements.push_back(measurement_json(m));
    step["measurements"] = measurements;
    if (r.answered) {
        json values = json::object();
        // The names become keys of an object, so if two values share a name the later one replaces
        // the earlier.
        for (const auto &v : r.values) values[v.name] = number_json(v.value);
        step["answer"] = {{"result", r.result},
                          {"bytes", station_hex(r.bytes)},
                          {"text", r.text},
                          {"values", values}};
    } else {
        // The null tells the reader that no answer came, leaving answered at its default; an
        // answer with empty fields is still an object.
        step["answer"] = nullptr;
    }
    json frames = json::array();
    for (const auto &f : r.frames) frames.push_back(frame_json(f));
    step["frames"] = frames;
    if (!r.prompt.text.empty()) step["prompt"] = prompt_json(r.prompt);
    return step;
}

// Three things make a step unreadable: it is not an object, its index is missing or below 1, or
// its verdict is unknown. Other simple fields fall back to empty or 0. After a failure on the
// verdict, the step and the index have already been overwritten, so a caller must not use them.
bool results_step_from_json(const json &j, StepRecord *r, size_t *index, std::string *error) {
    auto bad = [error](const std::string &what) {
        if (error) *error = what;
        return false;
    };
    if (!j.is_object()) return bad("a step is not a JSON object");
    // int_of gives 0 for a missing index, so the test for less than 1 catches both an absent
    // number and a wrong one, and the subtraction below cannot wrap.
    int number = int_of(j, "index");
    if (number < 1) return bad("a step without its index");
    *index = (size_t)number - 1;
    *r = StepRecord();
    r->name = text_of(j, "name");
    r->command = text_of(j, "command");
    if (j.contains("args") && j["args"].is_array())
        for (const auto &a : j["args"])
            if (a.is_string()) r->args.push_back(a.get<std::string>());
    if (!plan_verdict_from_name(text_of(j, "verdict"), &r->verdict))
        return bad("step " + std::to_string(number) + " without a known verdict");
    r->reason = text_of(j, "reason");
    r->attempts = int_of(j, "attempts");
    r->polls = int_of(j, "polls");
    r->started_ms = ms_of(j, "started_s");
    r->duration_ms = ms_of(j, "duration_s");
    if (j.contains("measurements") && j["measurements"].is_array())
        for (const auto &mj : j["measurements"]) {
            Measurement m;
            // A measurement that cannot be read is left out, and the rest of the step is kept.
            if (measurement_from_json(mj, &m)) r->measurements.push_back(m);
        }
    if (j.contains("answer") && j["answer"].is_object()) {
        const json &a = j["answer"];
        r->answered = true;
        r->result = int_of(a, "result");
        r->bytes = hex_of(a, "bytes");
        r->text = text_of(a, "text");
        if (a.contains("values") && a["values"].is_object())
            for (auto it = a["values"].begin(); it != a["values"].end(); ++it)
                if (it->is_number()) r->values.push_back({it.key(), it->get<double>()});
    }
    if (j.contains("frames") && j["frames"].is_array())
        for (const auto &f : j["frames"]) r->frames.push_back(frame_from_json(f));
    if (j.contains("prompt") && j["prompt"].is_object()) r->prompt = prompt_from_json(j["prompt"]);
    return true;
}

// The key in the handset part is worked out from the identity and the root, so
// results_run_start_from_json does not read it back. The note is written only when there is one.
json results_run_start_json(const RunRecord &run) {
    json j = {
        {"uuid", run.uuid},
        {"station", run.station},
        {"handset",
         {{"serial", run.handset.serial},
          {"imei", run.handset.imei},
          {"identity", identity_source_name(run.handset.source)},
          {"key", identity_key(run.handset, run.root)},
          {"root", run.root},
          {"agent_version", run.agent_version}}},
        {"plan", {{"name", run.plan_name}, {"file", run.plan_file}, {"sha256", run.plan_sha256}}},
        {"started", run.started}};
    if (!run.note.empty()) j["note"] = run.note;
    return j;
}

json results_run_end_json(const RunRecord &run) {
    // The verdict is reduced to two words here: whatever is not passed is written as failed.
    json j = {{"duration_s", run.duration_ms / 1000.0},
              {"verdict", run.verdict == PLAN_PASSED ? "passed" : "failed"},
              {"finished", run.finished},
              {"counts",
               {{"steps", run.steps.size()},
                {"passed", run.passed},
                {"failed", run.failed},
                {"skipped", run.skipped},
                {"errors", run.errors}}}};
    if (!run.error.empty()) j["error"] = run.error;
    return j;
}

void results_run_start_from_json(const json &j, RunRecord *run) {
    run->uuid = text_of(j, "uuid");
    run->station = text_of(j, "station");
    run->started = text_of(j, "started");
    run->note = text_of(j, "note");
    // Without a handset or plan object, the run keeps the values it had for those fields, while
    // the four texts above are overwritten even when they are absent.
    if (j.contains("handset") && j["handset"].is_object()) {
        const json &h = j["handset"];
        run->handset.serial = text_of(h, "serial");
        run->handset.imei = text_of(h, "imei");
        run->handset.source = identity_source_from_name(text_of(h, "identity"));
        run->root = text_of(h, "root");
        run->agent_version = text_of(h, "agent_version");
    }
    if (j.contains("plan") && j["plan"].is_object()) {
        run->plan_name = text_of(j["plan"], "name");
        run->plan_file = text_of(j["plan"], "file");
        run->plan_sha256 = text_of(j["plan"], "sha256");
    }
}

void results_run_end_from_json(const json &j, RunRecord *run) {
    run->duration_ms = ms_of(j, "duration_s");
    // Any other word, or none, reads as failed, so a damaged end cannot turn a run into a passed
    // one.
    run->verdict = text_of(j, "verdict") == "passed" ? PLAN_PASSED : PLAN_FAILED;
    run->finished = j.value("finished", false);
    run->error = text_of(j, "error");
    if (j.contains("counts") && j["counts"].is_object()) {
        const json &c = j["counts"];
        run->passed = int_of(c, "passed");
        run->failed = int_of(c, "failed");
        run->skipped = int_of(c, "skipped");
        run->errors = int_of(c, "errors");
    }
}

json results_run_json(const RunRecord &run) {
    json j = results_run_start_json(run);
    json end = results_run_end_json(run);
    // The keys of the end are added after those of the start, and the ordered JSON type keeps that
    // order. The two parts share no key at present; a key added to both would keep only the end's
    // value.
    for (auto &item : end.items()) j[item.key()] = item.value();
    json steps = json::array();
    for (size_t i = 0; i < run.steps.size(); i++)
        steps.push_back(results_step_json(run.steps[i], i));
    j["steps"] = steps;
    return j;
}

json results_json(const std::vector<RunRecord> &runs) {
    json list = json::array();
    // An empty list counts as failed, so a document without runs does not claim success;
    // station_report_main uses the same rule for its exit status.
    bool all = !runs.empty();
    for (const auto &r : runs) {
        list.push_back(results_run_json(r));
        all = all && r.verdict == PLAN_PASSED;
    }
    return {{"format", "station-results"},
            {"version", 2},
            {"verdict", all ? "passed" : "failed"},
            {"runs", list}};
}

std::string results_junit(const std::vector<RunRecord> &runs) {
    auto attr = [](const std::string &s) { return results_xml_escape(s, true); };
    // Tests, failures and errors are summed over the runs, but the time is the longest run's:
    // 12000 ms and 9000 ms give 12.000, not 21.000.
    size_t tests = 0, failures = 0, errors = 0;
    int64_t total_ms = 0;
    for (const auto &r : runs) {
        tests += r.steps.size();
        failures += (size_t)r.failed;
        errors += (size_t)r.errors;
        total_ms = std::max(total_ms, r.duration_ms);  // the handsets ran side by side
    }
    // The document is named after the first run's plan; each suite below carries the name of its
    // own.
    std::string plan = runs.empty() ? "" : runs[0].plan_name;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The strict schema knows no skipped count on the whole document: each suite has its own.
    x += "<testsuites name=\"" + attr(plan) + "\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" time=\"" + seconds(total_ms) + "\">\n";
    for (size_t k = 0; k < runs.size(); k++) {
        const RunRecord &run = runs[k];
        // JUnit's timestamp carries no time zone; ours is UTC.
        std::string stamp = run.started.empty() ? "1970-01-01T00:00:00" : run.started;
        // back() needs a text that is not empty, which the default above provides when the run has
        // no start time.
        if (stamp.back() == 'Z') stamp.pop_back();
        x += "  <testsuite name=\"" +
             attr(run.plan_name + " on " + identity_label(run.handset, run.root)) + "\" id=\"" +
             std::to_string(k) + "\" tests=\"" + std::to_string(run.steps.size()) +
             "\" failures=\"" + std::to_string(run.failed) + "\" errors=\"" +
             std::to_string(run.errors) + "\" skipped=\"" + std::to_string(run.skipped) +
             "\" time=\"" + seconds(run.duration_ms) + "\" timestamp=\"" + attr(stamp) +
             "\" hostname=\"" + attr(run.station) + "\">\n";
        x += junit_properties(run);
        // The handset is part of the class name so that the same step run on two handsets gives
        // two distinct test cases.
        std::string classname = run.plan_name + "." + handset_label(run);
        for (const auto &r : run.steps) x += junit_case(run, r, classname);
        x += "  </testsuite>\n";
    }
    return x + "</testsuites>\n";
}

std::string results_csv_field(const std::string &text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    // A quote inside a quoted field is doubled, so 5" is written as "5""" with the enclosing
    // quotes.
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string results_csv(const std::vector<RunRecord> &runs) {
    std::string out =
        "run,station,handset,serial,imei,root,plan,started,run_verdict,step_index,step,"
        "step_verdict,reason,duration_s,measurement,value,unit,min,max,expected,outcome\n";
    // A limit or value that is not set gives an empty cell, which keeps it apart from a real 0.
    auto number = [](bool has, double v) { return has ? measurement_number_text(v) : ""; };
    for (const auto &run : runs) {
        // The columns that repeat on each row of the run, nine of them, ending in a comma so that
        // the step's columns can follow directly. Their order must match the header line.
        const std::string head =
            run.uuid + "," + results_csv_field(run.station) + "," +
            results_csv_field(identity_key(run.handset, run.root)) + "," +
            results_csv_field(run.handset.serial) + "," + results_csv_field(run.handset.imei) +
            "," + results_csv_field(run.root) + "," + results_csv_field(run.plan_name) + "," +
            run.started + "," + (run.verdict == PLAN_PASSED ? "passed" : "failed") + ",";
        for (size_t i = 0; i < run.steps.size(); i++) {
            const StepRecord &r = run.steps[i];
            const std::string step =
                head + std::to_string(i + 1) + "," + results_csv_field(r.name) + "," +
                plan_verdict_name(r.verdict) + "," + results_csv_field(r.reason) + "," +
                seconds(r.duration_ms) + ",";
            // Six commas make the seven empty measurement cells, so this row has as many columns
            // as the header. A change in the number of measurement columns must be made here too.
            if (r.measurements.empty()) out += step + ",,,,,,\n";
            for (const auto &m : r.measurements)
                out += step + results_csv_field(m.name) + "," + number(m.measured, m.value) + "," +
                       results_csv_field(m.unit) + "," + number(m.has_min, m.min) + "," +
                       number(m.has_max, m.max) + "," + number(m.has_expected, m.expected) + "," +
                       measurement_outcome_name(m.outcome) + "\n";
        }
    }
    return out;
}

std::string results_json_text(const json &j) {
    // The replace handler is needed because the library's default throws on invalid UTF-8, which a
    // handset's answer may contain. The false leaves valid non-ASCII characters as they are
    // instead of escaping them.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int results_check_writable(const std::string &file, std::string *error) {
    size_t slash = file.rfind('/');
    // out.json is checked in the current folder and a/out.json in a. A file directly under the
    // root needs its own case, since the text before its slash is empty.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct stat st;
    const char *why = nullptr;
    // The folder is tested rather than the file, because results_write_file creates a new file
    // beside the target and renames it. A target that does not exist yet is therefore no error.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        why = "its folder does not exist";
    else if (access(dir.c_str(), W_OK | X_OK) != 0)
        why = "its folder does not take new files";
    else if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        why = "it is a folder";
    if (!why) return 0;
    if (error) *error = "cannot write " + file + ": " + why;
    return -1;
}

int results_write_file(const std::string &file, const std::string &content, std::string *error) {
    // The temporary is in the target's own folder because rename cannot move a file between file
    // systems. The process number keeps two stations writing the same file from sharing one
    // temporary.
    std::string tmp = file + ".tmp" + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "wb");
    bool ok = f && fwrite(content.data(), 1, content.size(), f) == content.size();
    // Buffered data may reach the disk only at fclose, so a full disk can show up just here. The
    // close also has to come before the rename, or a reader could find an incomplete file.
    if (f && fclose(f) != 0) ok = false;
    if (ok && rename(tmp.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        // The message is built before unlink, which could change errno. On failure the temporary
        // is removed and a file already at the target stays as it was.
        if (error) *error = "cannot write " + file + ": " + strerror(errno);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
