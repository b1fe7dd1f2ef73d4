// The yield report from the runs a store holds: first-pass and final yield, the failure Pareto,
// retests, stations, unfinished runs and handsets without identity, as a table, JSON and CSV;
// and the times --since takes.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/yield_report.h"

namespace {

// Builds one stored run of ten seconds. A serial that starts with "root:" stands for a handset
// without identity: "root:/tmp/r9" leaves serial empty and becomes the key as it is, while "SN1"
// gives the key "serial:SN1". An empty verdict is a run that never finished.
StoredRun run(const std::string &plan, const std::string &serial, const std::string &station,
              const std::string &verdict, std::vector<std::string> failed = {}) {
    StoredRun r;
    r.plan = plan;
    bool named = serial.compare(0, 5, "root:") != 0;
    r.serial = named ? serial : "";
    r.handset_key = named ? "serial:" + serial : serial;
    r.station = station;
    r.verdict = verdict;
    r.failed_steps = failed;
    r.duration_s = 10;
    return r;
}

TEST(YieldReport, FirstPassFinalParetoRetestsAndStations) {
    // Oldest first: SN1 fails its SIM and passes its retest at another station; SN3 fails two
    // steps, one of them on two attempts; SN4's station stopped half-way; a handset without
    // identity passes; another plan is apart.
    std::vector<StoredRun> runs = {
        run("full", "SN1", "st-1", "failed", {"SIM 1 present"}),
        run("full", "SN2", "st-1", "passed"),
        run("full", "SN3", "st-1", "failed", {"SIM 1 present", "Wi-Fi on", "Wi-Fi on"}),
        run("full", "SN1", "st-2", "passed"),
        run("full", "SN4", "st-2", ""),
        run("full", "root:/tmp/r9", "st-2", "passed"),
        run("short", "SN1", "st-1", "passed"),
    };
    YieldReport report;
    report.since = "2024-05-01T00:00:00Z";
    report.store = "results.db";
    // Runs are passed oldest first, because first-pass yield depends on which run of a handset
    // came first.
    yield_compute(runs, &report);
    ASSERT_EQ(report.plans.size(), 2u);
    const YieldPlan &y = report.plans[0];
    EXPECT_EQ(y.plan, "full");
    // Six of the seven runs: the one of plan "short" is counted in its own entry.
    EXPECT_EQ(y.runs, 6);
    // SN1 to SN4 and the root key; SN1's two runs are one handset.
    EXPECT_EQ(y.handsets, 5);
    EXPECT_EQ(y.first_pass, 2) << "SN2 and the one without identity";
    EXPECT_EQ(y.final_pass, 3) << "and SN1 after its retest";
    EXPECT_EQ(y.unfinished_runs, 1);
    EXPECT_EQ(y.without_identity, 1);
    // Six runs less the three that passed: SN4's unfinished run counts here beside the two with
    // the verdict "failed". This is also the divisor of the Pareto percentages, so 2 of 3 gives
    // the 66.7 % in the table.
    EXPECT_EQ(y.failed_runs, 3);
    ASSERT_EQ(y.pareto.size(), 2u);
    EXPECT_EQ(y.pareto[0], (std::pair<std::string, long>{"SIM 1 present", 2}));
    EXPECT_EQ(y.pareto[1], (std::pair<std::string, long>{"Wi-Fi on", 1})) << "once per run";
    // Only SN1 ran twice within this plan; its run under "short" adds no third verdict.
    ASSERT_EQ(y.retests.size(), 1u);
    EXPECT_EQ(y.retests[0].label, "SN SN1");
    EXPECT_EQ(y.retests[0].verdicts, (std::vector<std::string>{"failed", "passed"}));
    ASSERT_EQ(y.stations.size(), 2u);
    EXPECT_EQ(y.stations[1].name, "st-2");
    // SN1's retest, SN4's unfinished run and the handset without identity; the first and last
    // passed.
    EXPECT_EQ(y.stations[1].runs, 3);
    EXPECT_EQ(y.stations[1].passed, 2);
    EXPECT_EQ(report.plans[1].first_pass, 1) << "each plan has its own first runs";

    std::string table = yield_table(report);
    for (const char *line :
         {"yield since 2024-05-01T00:00:00Z, from results.db\n", "plan full\n",
          "  5 handsets, 6 runs (1 retest), 3 runs passed\n",
          "  first-pass yield    40.0 %  (2 of 5)\n", "  final yield         60.0 %  (3 of 5)\n",
          "  1 run never finished", "    SIM 1 present     2    66.7 % of failed runs\n",
          "    SN SN1: 2 runs, failed, passed\n"})
        EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;

    nlohmann::ordered_json j = yield_json(report);
    // JSON and CSV carry yields as fractions, 2 / 5 = 0.4, where the table prints 40.0 %.
    EXPECT_EQ(j["plans"][0]["first_pass_yield"], 0.4);
    EXPECT_EQ(j["plans"][0]["final_yield"], 0.6);
    EXPECT_EQ(j["plans"][0]["pareto"][0]["failed_runs"], 2);
    EXPECT_EQ(j["plans"][0]["retests"][0]["verdicts"][1], "passed");

    std::string csv = yield_csv(report);
    // Found at position 0, so the header is the very start of the text.
    EXPECT_EQ(csv.rfind("section,plan,item,metric,value\n", 0), 0u);
    // The CSV names a retested handset by its key, "serial:SN1", where the table shows the label
    // "SN SN1".
    for (const char *row :
         {"yield,full,,first_pass_yield,0.4\n", "pareto,full,SIM 1 present,failed_runs,2\n",
          "retest,full,serial:SN1,runs,2\n", "station,short,st-1,runs,1\n"})
        EXPECT_NE(csv.find(row), std::string::npos) << row << "\n" << csv;

    YieldReport empty;
    yield_compute({}, &empty);
    EXPECT_NE(yield_table(empty).find("no runs"), std::string::npos);
}

TEST(YieldReport, SinceTakesAgesDatesAndTimes) {
    const time_t now = 1714550400;  // 2024-05-01T08:00:00Z
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0, so 124 and 4 mean May 2024.
    local.tm_year = 124;
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = 6;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    // Times without a Z are local, so the expected text is computed in the machine's own zone: two
    // hours ahead of UTC, 06:00 becomes 04:00Z. A fixed string would pass in some zones only.
    time_t six_local = mktime(&local);
    char expected_local[32];
    struct tm utc;
    gmtime_r(&six_local, &utc);
    strftime(expected_local, sizeof expected_local, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Ages count back from now: 08:00 less 8h is midnight, and 2d crosses into April.
    const struct {
        const char *text;
        const char *utc;  // null: refused
    } cases[] = {
        {"8h", "2024-05-01T00:00:00Z"},
        {"2d", "2024-04-29T08:00:00Z"},
        {"30m", "2024-05-01T07:30:00Z"},
        {"2024-04-30T22:15:00Z", "2024-04-30T22:15:00Z"},
        {"2024-05-01T06:00", expected_local},
        {"2024-05-01T06:00:00", expected_local},
        {"yesterday", nullptr},
        {"8x", nullptr},
        {"2024-13-01", nullptr},
        {"2024-05-01T06:00junk", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        std::string out, error;
        EXPECT_EQ(yield_parse_since(c.text, now, &out, &error), c.utc ? 0 : -1) << c.text;
        if (c.utc) {
            EXPECT_EQ(out, c.utc) << c.text;
        } else {
            EXPECT_NE(error.find("is not a time"), std::string::npos) << c.text;
        }
    }
}

}  // namespace
