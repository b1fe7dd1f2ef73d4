// The yield report: see yield_report.h.
#include "station/yield_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "station/results.h"
#include "station/utc_time.h"

using json = nlohmann::ordered_json;

namespace {

std::string percent(long part, long whole) {
    char buf[32];
    if (whole == 0) return "-";
    snprintf(buf, sizeof buf, "%.1f %%", 100.0 * part / whole);
    return buf;
}

std::string counted(long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A fraction from 0 to 1 for JSON and CSV. Where percent writes "-" for an empty whole, this gives
// 0, so the field stays a number.
double ratio(long part, long whole) {
    return whole ? (double)part / whole : 0;
}

std::string handset_label(const StoredRun &r) {
    std::string label;
    if (!r.serial.empty()) label = "SN " + r.serial;
    if (!r.imei.empty()) label += (label.empty() ? "" : ", ") + std::string("IMEI ") + r.imei;
    return label.empty() ? r.handset_key : label;
}

std::string verdict_of(const StoredRun &r) {
    return r.verdict.empty() ? "unfinished" : r.verdict;
}

// Works in two passes: the first adds up the runs and groups them by handset, the second judges
// each handset by its group. The runs must come oldest first, since a handset's first and last
// verdicts are read from the ends of its list.
YieldPlan plan_yield(const std::string &name, const std::vector<const StoredRun *> &runs) {
    YieldPlan y;
    y.plan = name;
    std::map<std::string, std::vector<const StoredRun *>> by_handset;
    std::vector<std::string> order;  // handsets in the order first seen
    std::map<std::string, long> failures;
    std::map<std::string, YieldStation> stations;
    for (const StoredRun *r : runs) {
        y.runs++;
        bool passed = r->verdict == "passed";
        y.passed_runs += passed;
        y.unfinished_runs += r->verdict.empty();
        // An unfinished run counts here too, so passed_runs and failed_runs always add up to runs.
        // This is the whole that the shares of the Pareto are taken from.
        y.failed_runs += !passed;
        // The lookup creates an empty list for a new key, so an empty list means a handset not
        // seen before. The push on the next line must stay after this test.
        if (by_handset[r->handset_key].empty()) order.push_back(r->handset_key);
        by_handset[r->handset_key].push_back(r);
        // A step counts once per run, however many attempts it took.
        std::vector<std::string> steps = r->failed_steps;
        // unique drops only neighbours that are equal, hence the sort: "rf", "audio", "rf" becomes
        // "audio", "rf", and each adds one to its count.
        std::sort(steps.begin(), steps.end());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        for (const auto &s : steps) failures[s]++;
        YieldStation &st = stations[r->station];
        st.name = r->station;
        st.runs++;
        st.passed += passed;
        st.seconds += r->duration_s;
    }
    for (const auto &key : order) {
        const auto &list = by_handset[key];
        y.handsets++;
        // A handset that failed and then passed adds 0 to first_pass and 1 to final_pass; with a
        // single run, both look at the same verdict.
        y.first_pass += list.front()->verdict == "passed";
        y.final_pass += list.back()->verdict == "passed";
        y.without_identity += key.compare(0, 5, "root:") == 0;
        if (list.size() < 2) continue;
        YieldRetest t;
        t.handset = key;
        t.label = handset_label(*list.front());
        for (const StoredRun *r : list) t.verdicts.push_back(verdict_of(*r));
        y.retests.push_back(t);
    }
    for (const auto &f : failures) y.pareto.push_back(f);
    // The map hands the steps over by name and the sort is stable, so steps with equal counts stay
    // in alphabetical order and the report does not change from one call to the next.
    std::stable_sort(y.pareto.begin(), y.pareto.end(),
                     [](const std::pair<std::string, long> &a,
                        const std::pair<std::string, long> &b) { return a.second > b.second; });
    for (const auto &s : stations) y.stations.push_back(s.second);
    return y;
}

std::string number_text(double v) {
    char buf[32];
    // Counts come out without a decimal point (12 as "12") and ratios with up to ten significant
    // digits (1 of 3 as "0.3333333333").
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

// Groups pointers into `runs`, not copies, which is enough because plan_yield copies what it
// keeps. Plans come out in the order of their names. Only `plans` is replaced: since, plan and
// store are left for the caller to fill.
void yield_compute(const std::vector<StoredRun> &runs, YieldReport *report) {
    std::map<std::string, std::vector<const StoredRun *>> by_plan;
    for (const auto &r : runs) by_plan[r.plan].push_back(&r);
    report->plans.clear();
    for (const auto &p : by_plan) report->plans.push_back(plan_yield(p.first, p.second));
}

std::string yield_table(const YieldReport &report) {
    std::string out = "yield since " + report.since +
                      (report.plan.empty() ? "" : " of plan " + report.plan) + ", from " +
                      report.store + "\n";
    if (report.plans.empty()) return out + "  no runs\n";
    char line[512];
    for (const auto &y : report.plans) {
        out += "\nplan " + y.plan + "\n";
        // Every run after a handset's first is a retest: 5 runs of 3 handsets make 2.
        out += "  " + counted(y.handsets, "handset", "handsets") + ", " +
               counted(y.runs, "run", "runs") + " (" +
               counted(y.runs - y.handsets, "retest", "retests") + "), " +
               counted(y.passed_runs, "run", "runs") + " passed\n";
        snprintf(line, sizeof line, "  first-pass yield  %8s  (%ld of %ld)\n",
                 percent(y.first_pass, y.handsets).c_str(), y.first_pass, y.handsets);
        out += line;
        snprintf(line, sizeof line, "  final yield       %8s  (%ld of %ld)\n",
                 percent(y.final_pass, y.handsets).c_str(), y.final_pass, y.handsets);
        out += line;
        if (y.unfinished_runs)
            out += "  " + counted(y.unfinished_runs, "run", "runs") +
                   " never finished (the station stopped): counted as not passed\n";
        if (y.without_identity)
            out += "  " + counted(y.without_identity, "handset", "handsets") +
                   " without identity, filed under the root path\n";
        if (!y.pareto.empty()) {
            out += "  failures (steps that failed, in how many runs):\n";
            size_t width = 0;
            for (const auto &f : y.pareto) width = std::max(width, f.first.size());
            // The column fits the longest step name up to 40 characters; a longer one is still
            // printed whole and pushes its own figures to the right.
            width = std::min<size_t>(width, 40);
            for (const auto &f : y.pareto) {
                // A run that failed at two steps counts in both rows, so these shares can add up
                // to more than 100 %.
                snprintf(line, sizeof line, "    %-*s %5ld  %8s of failed runs\n", (int)width,
                         f.first.c_str(), f.second, percent(f.second, y.failed_runs).c_str());
                out += line;
            }
        }
        if (!y.retests.empty()) {
            out += "  retests:\n";
            for (const auto &t : y.retests) {
                std::string verdicts;
                for (const auto &v : t.verdicts) verdicts += (verdicts.empty() ? "" : ", ") + v;
                out += "    " + t.label + ": " + std::to_string(t.verdicts.size()) + " runs, " +
                       verdicts + "\n";
            }
        }
        out += "  stations:\n";
        for (const auto &s : y.stations) {
            snprintf(line, sizeof line, "    %-24s runs %5ld  passed %5ld  %8s  %.1f s a run\n",
                     s.name.c_str(), s.runs, s.passed, percent(s.passed, s.runs).c_str(),
                     s.runs ? s.seconds / s.runs : 0.0);
            out += line;
        }
    }
    return out;
}

// Carries the same figures as yield_table, with yields as fractions instead of formatted
// percentages. The ordered JSON type keeps the keys in the order written here.
json yield_json(const YieldReport &report) {
    json plans = json::array();
    for (const auto &y : report.plans) {
        json pareto = json::array(), retests = json::array(), stations = json::array();
        for (const auto &f : y.pareto)
            pareto.push_back({{"step", f.first},
                              {"failed_runs", f.second},
                              {"share_of_failed_runs", ratio(f.second, y.failed_runs)}});
        for (const auto &t : y.retests)
            retests.push_back(
                {{"handset", t.handset}, {"label", t.label}, {"verdicts", t.verdicts}});
        for (const auto &s : y.stations)
            stations.push_back({{"station", s.name},
                                {"runs", s.runs},
                                {"passed_runs", s.passed},
                                {"pass_rate", ratio(s.passed, s.runs)},
                                {"mean_run_s", s.runs ? s.seconds / s.runs : 0.0}});
        plans.push_back({{"plan", y.plan},
                         {"handsets", y.handsets},
                         {"runs", y.runs},
                         {"passed_runs", y.passed_runs},
                         {"unfinished_runs", y.unfinished_runs},
                         {"handsets_without_identity", y.without_identity},
                         {"first_pass", y.first_pass},
                         {"first_pass_yield", ratio(y.first_pass, y.handsets)},
                         {"final_pass", y.final_pass},
                         {"final_yield", ratio(y.final_pass, y.handsets)},
                         {"pareto", pareto},
                         {"retests", retests},
                         {"stations", stations}});
    }
    return {{"format", "station-yield"}, {"version", 1},          {"since", report.since},
            {"plan", report.plan},       {"store", report.store}, {"plans", plans}};
}

std::string yield_csv(const YieldReport &report) {
    std::string out = "section,plan,item,metric,value\n";
    auto row = [&out](const char *section, const std::string &plan, const std::string &item,
                      const char *metric, double value) {
        // Only the plan and the item are free text that may need quoting; section and metric are
        // fixed words from the calls below.
        out += std::string(section) + "," + results_csv_field(plan) + "," +
               results_csv_field(item) + "," + metric + "," + number_text(value) + "\n";
    };
    for (const auto &y : report.plans) {
        row("yield", y.plan, "", "handsets", y.handsets);
        row("yield", y.plan, "", "runs", y.runs);
        row("yield", y.plan, "", "passed_runs", y.passed_runs);
        row("yield", y.plan, "", "unfinished_runs", y.unfinished_runs);
        row("yield", y.plan, "", "first_pass", y.first_pass);
        row("yield", y.plan, "", "first_pass_yield", ratio(y.first_pass, y.handsets));
        row("yield", y.plan, "", "final_pass", y.final_pass);
        row("yield", y.plan, "", "final_yield", ratio(y.final_pass, y.handsets));
        for (const auto &f : y.pareto) row("pareto", y.plan, f.first, "failed_runs", f.second);
        // All the runs of the handset, the first included: one tested three times gives 3, not 2.
        for (const auto &t : y.retests) row("retest", y.plan, t.handset, "runs", t.verdicts.size());
        for (const auto &s : y.stations) {
            row("station", y.plan, s.name, "runs", s.runs);
            row("station", y.plan, s.name, "passed_runs", s.passed);
        }
    }
    return out;
}

namespace {

// "YYYY-MM-DD", then "THH:MM", ":SS" and "Z" each if there: false when anything else follows.
bool parse_date_time(const char *s, struct tm *tm, bool *utc) {
    int used = 0;
    *tm = {};
    *utc = false;
    // %n stores how many characters were read. Asking for exactly 10 refuses a date without
    // leading zeros: "2024-5-1" reads as three numbers but ends at 8.
    if (sscanf(s, "%4d-%2d-%2d%n", &tm->tm_year, &tm->tm_mon, &tm->tm_mday, &used) != 3 ||
        used != 10)
        return false;
    s += used;
    if (*s == 'T') {
        if (sscanf(s, "T%2d:%2d%n", &tm->tm_hour, &tm->tm_min, &used) != 2) return false;
        s += used;
        if (*s == ':') {
            if (sscanf(s, ":%2d%n", &tm->tm_sec, &used) != 1) return false;
            s += used;
        }
        // Looked for only after a time of day, so "2024-05-01Z" leaves its "Z" unread and is
        // refused by the check for leftover text below.
        if (*s == 'Z') {
            *utc = true;
            s++;
        }
    }
    // The month is still 1 to 12 here, as it was typed. Second 60 is let through for a leap
    // second.
    if (*s || tm->tm_mon < 1 || tm->tm_mon > 12 || tm->tm_mday < 1 || tm->tm_mday > 31 ||
        tm->tm_hour > 23 || tm->tm_min > 59 || tm->tm_sec > 60)
        return false;
    // struct tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
    tm->tm_year -= 1900;
    tm->tm_mon -= 1;
    // Leaves it to mktime to find out whether daylight saving time held on that date.
    tm->tm_isdst = -1;
    return true;
}

}  // namespace

int yield_parse_since(const std::string &text, time_t now, std::string *utc, std::string *error) {
    time_t at;
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    struct tm tm;
    bool in_utc;
    // Exactly one letter must follow the number. "2024-05-01" also starts with a number, 2024, but
    // more than one character follows it, so it goes on to the date parser.
    if (end != text.c_str() && n >= 0 && end[0] && !end[1] &&
        (*end == 'h' || *end == 'd' || *end == 'm')) {
        // "2d" goes back 2 * 86400 = 172800 seconds, "30m" 1800.
        at = now - n * (*end == 'd' ? 86400 : *end == 'h' ? 3600 : 60);
    } else if (parse_date_time(text.c_str(), &tm, &in_utc)) {
        // Without a "Z" the text is local time: at two hours ahead of UTC, "2024-05-01T08:00"
        // comes out as "2024-05-01T06:00:00Z". A date alone means local midnight.
        at = in_utc ? timegm(&tm) : mktime(&tm);
    } else {
        if (error)
            *error = "\"" + text +
                     "\" is not a time: 8h, 2d or 30m ago, 2024-05-01, 2024-05-01T08:00 (local) "
                     "or 2024-05-01T06:00:00Z";
        return -1;
    }
    *utc = utc_iso_text(at);
    return 0;
}
