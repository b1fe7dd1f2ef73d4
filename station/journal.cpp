// The journal of a plan run: see journal.h.
#include "station/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "station/results.h"
#include "station/utc_time.h"

using json = nlohmann::ordered_json;

namespace {

// Writes the progress of plan runs as JSON lines, each synced to the disk, and rebuilds the plan
// and the run records from such a file. journal_open writes the header, then each run has its
// start, its steps and its end written under its number, and journal_close comes last. The writers
// for runs return nothing: write_line notes a failure in the Journal, and journal_close reports
// it. journal_read depends on that order and refuses a line whose run has not begun. This name in
// the header is how both the reader and the check before overwriting recognise a journal.
const char kFormat[] = "station-journal";

// A line is on the disk before the run goes on: a station that loses its power keeps it.
void write_line(Journal *j, const json &line) {
    // No file is open before journal_open, after a failed one or after journal_close; the line is
    // then dropped without an error.
    if (!j->f) return;
    // An indent of -1 keeps the object on one line, and line ends inside texts are escaped, so one
    // record is one line. With "replace", bytes that are not UTF-8 become a replacement character,
    // where the default would throw.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> hold(j->lock);
    // The order matters: fflush hands the C buffer to the kernel, and only then can fdatasync put
    // it on the disk. The lock spans all three, so lines of runs side by side never mix.
    if (fwrite(text.data(), 1, text.size(), j->f) != text.size() || fflush(j->f) != 0 ||
        fdatasync(fileno(j->f)) != 0) {
        // Keeps the reason of the first failure; later lines are still tried, but `failed` is
        // never reset.
        if (!j->failed) j->why = strerror(errno);
        j->failed = true;
    }
}

// The ordered JSON type keeps "type" and "run" at the front of the line. A body with a key of
// either name would overwrite it here, so bodies must not use them.
json with_type(const char *type, int run, const json &body) {
    json line = {{"type", type}, {"run", run}};
    for (auto &item : body.items()) line[item.key()] = item.value();
    return line;
}

// Every line of a file, the last one also without its line end (a station killed mid-write).
bool read_lines(const std::string &file, std::vector<std::string> *lines, std::string *error) {
    FILE *f = fopen(file.c_str(), "r");
    if (!f) {
        if (error) *error = "cannot read the journal " + file + ": " + strerror(errno);
        return false;
    }
    std::string line;
    for (int c = fgetc(f); c != EOF; c = fgetc(f)) {
        if (c != '\n') {
            line += (char)c;
            continue;
        }
        lines->push_back(line);
        line.clear();
    }
    if (!line.empty()) lines->push_back(line);
    fclose(f);
    return true;
}

// An existing journal may be replaced only when its station closed it.
int check_replaceable(const std::string &file, std::string *error) {
    // With no file there, nothing can be lost.
    if (access(file.c_str(), F_OK) != 0) return 0;
    std::vector<std::string> lines;
    if (!read_lines(file, &lines, error)) return -1;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // With exceptions off, a broken line parses to a discarded value, which is not an object and
    // so fails the next test.
    json first = lines.empty() ? json() : json::parse(lines.front(), nullptr, false);
    if (lines.empty() || !first.is_object() || first.value("format", "") != kFormat) {
        // An empty file, or one of blank lines, holds no results and may be replaced.
        if (lines.empty()) return 0;
        if (error) *error = file + " exists and is not a station journal: it is left as it is";
        return -1;
    }
    // Only the last line that is not blank decides; one cut short does not parse and counts as
    // unclosed.
    json last = json::parse(lines.back(), nullptr, false);
    if (last.is_object() && last.value("type", "") == "close") return 0;
    if (error)
        *error = file +
                 " holds runs that never finished (the station was stopped): make their results "
                 "with `station report " +
                 file +
                 " --json FILE --junit FILE` (and --store URL for the results store), "
                 "then remove it";
    return -1;
}

}  // namespace

int journal_open(Journal *j, const std::string &file, const Plan &plan, const std::string &station,
                 std::string *error) {
    // Must come before fopen, whose "w" empties an existing file at once.
    if (check_replaceable(file, error) != 0) return -1;
    j->file = file;
    j->f = fopen(file.c_str(), "w");
    if (!j->f) {
        if (error) *error = "cannot write the journal " + file + ": " + strerror(errno);
        return -1;
    }
    const std::string started = utc_iso_now();
    write_line(j, {{"type", "journal"},
                   {"format", kFormat},
                   {"version", 1},
                   {"station", station},
                   {"started", started},
                   {"plan",
                    {{"name", plan.name},
                     {"file", plan.file},
                     {"sha256", plan.sha256},
                     {"text", plan.text}}}});
    // Without its header the journal could not be read back, so the run is refused here; the null
    // `f` turns later writes into no-ops.
    if (j->failed) {
        if (error) *error = "cannot write the journal " + file + ": " + j->why;
        fclose(j->f);
        j->f = nullptr;
        return -1;
    }
    return 0;
}

void journal_run(Journal *j, int run, const RunRecord &record) {
    write_line(j, with_type("run", run, results_run_start_json(record)));
}

// Each step's line names its handset too: a journal read by eye or by grep needs no join.
void journal_step(Journal *j, int run, const RunRecord &record, size_t step) {
    json line = with_type("step", run, results_step_json(record.steps[step], step));
    line["handset"] = identity_key(record.handset, record.root);
    write_line(j, line);
}

void journal_end(Journal *j, int run, const RunRecord &record) {
    write_line(j, with_type("end", run, results_run_end_json(record)));
}

int journal_close(Journal *j, std::string *error) {
    if (!j->f) return 0;
    write_line(j, {{"type", "close"}});
    bool failed = j->failed;
    // fclose can fail too and counts as a lost write, but it does not replace the reason of an
    // earlier failure.
    if (fclose(j->f) != 0 && !failed) {
        failed = true;
        j->why = strerror(errno);
    }
    j->f = nullptr;
    if (failed && error) *error = "the journal " + j->file + " could not be written: " + j->why;
    return failed ? -1 : 0;
}

int journal_read(const std::string &file, Plan *plan, std::vector<RunRecord> *runs, bool *closed,
                 std::string *error) {
    runs->clear();
    *closed = false;
    std::vector<std::string> lines;
    if (!read_lines(file, &lines, error)) return -1;
    // Numbers count from 1 and include blank lines, which read_lines keeps, so they match what an
    // editor shows.
    auto fail = [&](size_t number, const std::string &what) {
        if (error) *error = file + ": line " + std::to_string(number) + ": " + what;
        return -1;
    };
    std::vector<int> numbers;  // the run numbers, in the order of runs
    bool header = false;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].empty()) continue;
        json line = json::parse(lines[i], nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            // A last line cut short by a killed station is the only one that may be broken.
            if (i + 1 == lines.size() && header) break;
            return fail(i + 1, "not a JSON object");
        }
        std::string type = line.value("type", "");
        if (!header) {
            if (type != "journal" || line.value("format", "") != kFormat ||
                line.value("version", 0) != 1)
                return fail(i + 1, "not a station journal of version 1");
            // A header without "plan" gets a null here, which the is_object test then refuses.
            const json &p = line["plan"];
            std::string why;
            if (!p.is_object() ||
                plan_parse(p.value("text", ""), p.value("file", ""), plan, &why) != 0)
                return fail(i + 1, "the plan it ran cannot be read: " + why);
            header = true;
            continue;
        }
        if (type == "close") {
            *closed = true;
            continue;
        }
        int number = line.value("run", 0);
        auto at = std::find(numbers.begin(), numbers.end(), number);
        // Looked up afresh for each line, since the push_back below may move the records and leave
        // an older pointer dangling.
        RunRecord *run = at == numbers.end() ? nullptr : &(*runs)[at - numbers.begin()];
        if (type == "run") {
            // A missing "run" reads as 0 and is refused, as is a number already begun.
            if (run || number < 1) return fail(i + 1, "a run without a new number");
            numbers.push_back(number);
            runs->push_back(RunRecord());
            run = &runs->back();
            plan_record_start(*plan, run);
            // Every step starts out with this reason; a step's own line later replaces its whole
            // record, so the reason stays just on steps without a line.
            for (auto &s : run->steps)
                s.reason = "not run: the station ended before this step (its journal stops here)";
            results_run_start_from_json(line, run);
        } else if (!run) {
            return fail(i + 1, "a line of a run that has not begun");
        } else if (type == "step") {
            StepRecord step;
            size_t index;
            std::string why;
            if (!results_step_from_json(line, &step, &index, &why)) return fail(i + 1, why);
            // The index comes from the file, so it is checked before it is used on the plan's
            // steps.
            if (index >= run->steps.size()) return fail(i + 1, "a step the plan does not have");
            run->steps[index] = step;
        } else if (type == "end") {
            results_run_end_from_json(line, run);
        } else {
            return fail(i + 1, "unknown line type \"" + type + "\"");
        }
    }
    if (!header) {
        if (error) *error = file + ": not a station journal (no header line)";
        return -1;
    }
    // The handsets' lines interleave: the runs in their numbers' order, as the station had them.
    std::vector<std::pair<int, RunRecord>> numbered;
    // Numbers and runs are parallel lists, so they are paired before sorting: runs begun in the
    // order 2, 1 come out as 1, 2.
    for (size_t i = 0; i < runs->size(); i++) numbered.push_back({numbers[i], (*runs)[i]});
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const std::pair<int, RunRecord> &a, const std::pair<int, RunRecord> &b) {
                         return a.first < b.first;
                     });
    for (size_t i = 0; i < numbered.size(); i++) (*runs)[i] = numbered[i].second;
    for (auto &run : *runs) {
        if (run.finished) continue;
        // Cut short: what it did is known, the rest never happened.
        plan_count_verdicts(&run);
        // Without an end line the duration is the latest end of any step: one from 0 for 400 ms
        // and one from 300 for 500 ms give 800 ms.
        for (const auto &s : run.steps)
            run.duration_ms = std::max(run.duration_ms, s.started_ms + s.duration_ms);
        // A run cut short fails even when every step it finished had passed; an error already read
        // from its lines is kept.
        run.verdict = PLAN_FAILED;
        if (run.error.empty()) run.error = "the station ended before the run did";
    }
    return 0;
}
