// Results of plan runs as text, JSON and JUnit XML: see results.h. The decoded answers come
// from the handset and may hold any byte, so JSON is written with invalid UTF-8 replaced and
// XML with every character checked.
#include "station/results.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using json = nlohmann::ordered_json;

namespace {

const char *kMark[] = {"PASS", "FAIL", "SKIP"};

std::string seconds(int64_t ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    return buf;
}

std::string short_seconds(int64_t ms) {
    char buf[32];
    snprintf(buf, sizeof buf, ms < 10000 ? "%.2f s" : "%.1f s", ms / 1000.0);
    return buf;
}

std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// What a step's line says after its time: the answer when it passed, the reason otherwise.
std::string step_note(const StepRecord &r) {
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

std::string handset_label(const RunRecord &run) {
    std::string root = run.root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root.empty() ? "handset" : root.substr(root.rfind('/') + 1);
}

json frame_json(const PlanFrame &f) {
    json j = {{"sent", station_hex(f.sent)},
              {"at_s", f.at_ms / 1000.0},
              {"took_s", f.took_ms / 1000.0},
              {"attempt", f.attempt},
              {"poll", f.poll}};
    if (f.answered) {
        j["result"] = f.result;
        j["received"] = station_hex(f.received);
    } else {
        j["result"] = nullptr;
        j["received"] = nullptr;
    }
    return j;
}

// Code points from UTF-8: the length of the valid sequence at s[i], or 0.
size_t utf8_sequence(const std::string &s, size_t i, uint32_t *cp) {
    unsigned char c = (unsigned char)s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    uint32_t v = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d >> 6) != 2) return 0;
        v = v << 6 | (d & 0x3f);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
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
            out += "\xef\xbf\xbd";
            i++;
            continue;
        }
        bool allowed = cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r';
        if (cp == 0xfffe || cp == 0xffff) allowed = false;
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
        i += len;
    }
    return out;
}

std::string results_step_line(const Plan &plan, const RunRecord &run, size_t i) {
    const StepRecord &r = run.steps[i];
    size_t width = 0;  // the names in one column, as far as the longest (within reason)
    for (const auto &s : plan.steps) width = std::max(width, s.name.size());
    width = std::min<size_t>(width, 40);
    char head[256];
    snprintf(head, sizeof head, "  %s %3zu %-*s %9s  ", kMark[r.verdict], i + 1, (int)width,
             plan.steps[i].name.c_str(),
             r.verdict == PLAN_SKIPPED ? "" : short_seconds(r.duration_ms).c_str());
    return head + step_note(r);
}

std::string results_verdict_line(const RunRecord &run) {
    std::string line = std::string(run.verdict == PLAN_PASSED ? "PASS" : "FAIL") + ": " +
                       std::to_string(run.passed) + " of " + std::to_string(run.steps.size()) +
                       " steps passed";
    if (run.failed) line += ", " + std::to_string(run.failed) + " failed";
    if (run.skipped) line += ", " + std::to_string(run.skipped) + " not run";
    line += ", in " + short_seconds(run.duration_ms);
    if (!run.error.empty()) line += " (" + run.error + ")";
    return line;
}

std::string results_summary(const Plan &plan, const RunRecord &run) {
    std::string out = "plan " + plan.name + " (" + plan.file + ", sha256 " +
                      plan.sha256.substr(0, 12) + ") on " + run.root + "\n";
    if (!run.agent_version.empty()) out += "agent: " + run.agent_version + "\n";
    for (size_t i = 0; i < run.steps.size(); i++) out += results_step_line(plan, run, i) + "\n";
    return out + results_verdict_line(run) + "\n";
}

std::string results_handset_line(const Plan &plan, const RunRecord &run) {
    char head[256];
    snprintf(head, sizeof head, "%s  %-24s %3d of %zu steps passed  %8s",
             kMark[run.verdict ? 1 : 0], run.root.c_str(), run.passed, run.steps.size(),
             short_seconds(run.duration_ms).c_str());
    std::string line = head;
    if (!run.error.empty()) return line + "  " + run.error;
    std::string failed;
    for (size_t i = 0; i < run.steps.size(); i++)
        if (run.steps[i].verdict == PLAN_FAILED)
            failed +=
                (failed.empty() ? "" : ", ") + std::to_string(i + 1) + " " + plan.steps[i].name;
    if (!failed.empty()) line += "  failed: " + failed;
    if (run.skipped)
        line += (failed.empty() ? "  " : "; ") + std::to_string(run.skipped) + " not run";
    return line;
}

json results_run_json(const Plan &plan, const RunRecord &run) {
    json steps = json::array();
    for (size_t i = 0; i < run.steps.size(); i++) {
        const StepRecord &r = run.steps[i];
        const PlanStep &p = plan.steps[i];
        json step = {{"index", i + 1},
                     {"name", p.name},
                     {"command", p.command},
                     {"args", p.args},
                     {"verdict", plan_verdict_name(r.verdict)},
                     {"attempts", r.attempts},
                     {"polls", r.polls},
                     {"started_s", r.started_ms / 1000.0},
                     {"duration_s", r.duration_ms / 1000.0}};
        if (r.verdict != PLAN_PASSED) step["reason"] = r.reason;
        if (r.answered) {
            json values = json::object();
            for (const auto &v : r.values) {
                // Whole numbers stay whole in the file (a count, a level, a byte).
                if (v.value == std::floor(v.value) && std::fabs(v.value) < 1e15)
                    values[v.name] = (int64_t)v.value;
                else
                    values[v.name] = v.value;
            }
            step["answer"] = {{"result", r.result},
                              {"bytes", station_hex(r.bytes)},
                              {"text", r.text},
                              {"values", values}};
        } else {
            step["answer"] = nullptr;
        }
        json frames = json::array();
        for (const auto &f : r.frames) frames.push_back(frame_json(f));
        step["frames"] = frames;
        steps.push_back(step);
    }
    json j = {
        {"handset", {{"root", run.root}, {"agent_version", run.agent_version}}},
        {"plan", {{"name", run.plan_name}, {"file", run.plan_file}, {"sha256", run.plan_sha256}}},
        {"started", run.started},
        {"duration_s", run.duration_ms / 1000.0},
        {"verdict", run.verdict == PLAN_PASSED ? "passed" : "failed"},
        {"counts",
         {{"steps", run.steps.size()},
          {"passed", run.passed},
          {"failed", run.failed},
          {"skipped", run.skipped}}},
        {"steps", steps}};
    if (!run.error.empty()) j["error"] = run.error;
    return j;
}

json results_json(const Plan &plan, const std::vector<RunRecord> &runs) {
    json list = json::array();
    bool all = !runs.empty();
    for (const auto &r : runs) {
        list.push_back(results_run_json(plan, r));
        all = all && r.verdict == PLAN_PASSED;
    }
    return {{"format", "station-results"},
            {"version", 1},
            {"verdict", all ? "passed" : "failed"},
            {"runs", list}};
}

std::string results_junit(const Plan &plan, const std::vector<RunRecord> &runs) {
    auto attr = [](const std::string &s) { return results_xml_escape(s, true); };
    auto text = [](const std::string &s) { return results_xml_escape(s, false); };
    size_t tests = 0, failures = 0, skipped = 0;
    int64_t total_ms = 0;
    for (const auto &r : runs) {
        tests += r.steps.size();
        failures += (size_t)r.failed;
        skipped += (size_t)r.skipped;
        total_ms = std::max(total_ms, r.duration_ms);  // the handsets ran side by side
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"" + attr(plan.name) + "\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
         std::to_string(skipped) + "\" time=\"" + seconds(total_ms) + "\">\n";
    for (size_t k = 0; k < runs.size(); k++) {
        const RunRecord &run = runs[k];
        std::string classname = plan.name + "." + handset_label(run);
        // JUnit's timestamp carries no time zone; ours is UTC.
        std::string stamp = run.started.empty() ? "1970-01-01T00:00:00" : run.started;
        if (stamp.back() == 'Z') stamp.pop_back();
        x += "  <testsuite name=\"" + attr(plan.name + " on " + run.root) + "\" id=\"" +
             std::to_string(k) + "\" tests=\"" + std::to_string(run.steps.size()) +
             "\" failures=\"" + std::to_string(run.failed) + "\" errors=\"0\" skipped=\"" +
             std::to_string(run.skipped) + "\" time=\"" + seconds(run.duration_ms) +
             "\" timestamp=\"" + attr(stamp) + "\">\n";
        x += "    <properties>\n";
        const std::pair<const char *, std::string> props[] = {
            {"handset.root", run.root},
            {"handset.agent_version", run.agent_version},
            {"plan.file", run.plan_file},
            {"plan.sha256", run.plan_sha256}};
        for (const auto &p : props)
            x += "      <property name=\"" + std::string(p.first) + "\" value=\"" + attr(p.second) +
                 "\"/>\n";
        x += "    </properties>\n";
        for (size_t i = 0; i < run.steps.size(); i++) {
            const StepRecord &r = run.steps[i];
            char num[32];
            snprintf(num, sizeof num, "%02zu ", i + 1);
            x += "    <testcase name=\"" + attr(num + plan.steps[i].name) + "\" classname=\"" +
                 attr(classname) + "\" time=\"" + seconds(r.duration_ms) + "\"";
            std::string frames;
            for (const auto &f : r.frames)
                frames += "sent " + station_hex(f.sent) +
                          (f.answered ? ", result " + std::to_string(f.result) + ", received " +
                                            station_hex(f.received)
                                      : ", no answer") +
                          "\n";
            if (r.verdict == PLAN_PASSED && frames.empty()) {
                x += "/>\n";
                continue;
            }
            x += ">\n";
            if (r.verdict == PLAN_FAILED)
                x += "      <failure message=\"" + attr(r.reason) + "\" type=\"" +
                     (r.answered ? "verdict" : "link") + "\">" + text(first_line(r.text)) +
                     "</failure>\n";
            if (r.verdict == PLAN_SKIPPED)
                x += "      <skipped message=\"" + attr(r.reason) + "\"/>\n";
            if (!frames.empty()) x += "      <system-out>" + text(frames) + "</system-out>\n";
            x += "    </testcase>\n";
        }
        x += "  </testsuite>\n";
    }
    return x + "</testsuites>\n";
}

int results_write_file(const std::string &file, const std::string &content, std::string *error) {
    std::string tmp = file + ".tmp" + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "wb");
    bool ok = f && fwrite(content.data(), 1, content.size(), f) == content.size();
    if (f && fclose(f) != 0) ok = false;
    if (ok && rename(tmp.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        if (error) *error = "cannot write " + file + ": " + strerror(errno);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
