// Loading and checking test plans: see plan.h. Every field is checked for its type and range
// and every unknown field is refused, so a typing error in a plan is reported with its step and
// field before any frame is sent, never found out half-way through a handset.
#include "station/plan.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "station/plan_digest.h"
#include "station/plan_values.h"

using nlohmann::json;

namespace {

// The ceiling for each duration in a plan. As milliseconds it is 3600000, which fits an int with
// ample room.
const double kMaxSeconds = 3600;

// Where a message points: the file, the step and the field.
struct Where {
    // A reference, not a copy: the file name must outlive the Where.
    const std::string &file;
    std::string step;  // "" at the plan's level

    // Returns -1 so that a check can report and leave in one statement. A message reads like:
    // a.json: step 2 ("x"): poll.timeout: is missing (seconds).
    int fail(const std::string &field, const std::string &what, std::string *error) const {
        if (error) *error = file + ": " + (step.empty() ? "" : step + ": ") + field + ": " + what;
        return -1;
    }
};

// Collects the first syntax error's place; nlohmann's plain parse only says that there is one.
struct SyntaxError : nlohmann::json_sax<json> {
    size_t at = 0;
    std::string what;
    // The value handlers ignore what they are given and return true, which tells the parser to go
    // on; only parse_error stores something.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false stops the parser, so the first error's place is the one kept.
    bool parse_error(std::size_t position, const std::string &token,
                     const nlohmann::detail::exception &) override {
        at = position;
        what = token;
        return false;
    }
};

// plan_parse calls this once its own parse has refused the text. The text is read again with
// SyntaxError, and the byte offset kept there is turned into a line and a column.
std::string syntax_message(const std::string &text) {
    SyntaxError sax;
    json::sax_parse(text, &sax, json::input_format_t::json, false);
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < sax.at && i < text.size(); i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    std::string near = sax.what.size() > 20 ? sax.what.substr(0, 20) + "..." : sax.what;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": not valid JSON" + (near.empty() ? "" : " near '" + near + "'");
}

// The allowed list must end with a null pointer. The prefix puts a nested field's path in the
// message, so "intervall" in a poll is reported as "poll.intervall". Since the object keeps its
// keys sorted, the first unknown one by name is reported, not the first as written.
int check_fields(const json &obj, const char *const *allowed, const Where &w,
                 const std::string &prefix, std::string *error) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const char *const *a = allowed; *a; a++) ok = ok || it.key() == *a;
        if (!ok) {
            std::string list;
            for (const char *const *a = allowed; *a; a++)
                list += std::string(list.empty() ? "" : ", ") + *a;
            return w.fail(prefix + it.key(), "unknown field (known: " + list + ")", error);
        }
    }
    return 0;
}

int get_string(const json &obj, const char *key, const Where &w, const std::string &field,
               std::string *out, std::string *error) {
    auto it = obj.find(key);
    // An absent field is no error and leaves *out alone. The other getters do the same, which is
    // how a default set beforehand survives; whether a field is required is for the caller to
    // check.
    if (it == obj.end()) return 0;
    if (!it->is_string()) return w.fail(field, "must be a text", error);
    *out = it->get<std::string>();
    return 0;
}

// Seconds in [min_s, kMaxSeconds] (above 0 when min_s is 0 and `above_zero`) as milliseconds.
int get_seconds(const json &obj, const char *key, bool above_zero, const Where &w,
                const std::string &field, int *ms, std::string *error) {
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    // The -1 only keeps get from being called on something that is not a number; the test below
    // refuses it with the same message as a number out of range.
    double s = it->is_number() ? it->get<double>() : -1;
    if (!it->is_number() || s < 0 || (above_zero && s <= 0) || s > kMaxSeconds)
        return w.fail(field,
                      std::string("must be a number of seconds ") +
                          (above_zero ? "above 0" : "from 0") + " up to 3600",
                      error);
    *ms = (int)std::lround(s * 1000);
    // A tiny positive time would round to nothing: 0.0004 s is 0.4 ms and gives 0. It is raised to
    // 1 because zero has its own meaning elsewhere: parse_step takes a poll interval of 0 as "no
    // poll given".
    if (above_zero && *ms == 0) *ms = 1;
    return 0;
}

int get_retries(const json &obj, const Where &w, const std::string &field, int *out,
                std::string *error) {
    auto it = obj.find("retries");
    if (it == obj.end()) return 0;
    // A number written with a fraction is refused even when it is whole, such as 3.0. The range is
    // tested as long long, before the value is narrowed to an int.
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 100)
        return w.fail(field, "must be a whole number from 0 to 100", error);
    *out = it->get<int>();
    return 0;
}

int get_on_failure(const json &obj, const Where &w, const std::string &field, PlanOnFailure *out,
                   std::string *error) {
    auto it = obj.find("on_failure");
    if (it == obj.end()) return 0;
    // Comparing the JSON value itself needs no type check first: a number or a list equals neither
    // word and ends in the message below.
    if (*it == "continue")
        *out = PLAN_CONTINUE;
    else if (*it == "stop")
        *out = PLAN_STOP;
    else
        return w.fail(field, "must be \"continue\" or \"stop\"", error);
    return 0;
}

// The words after the command: an array of texts and whole numbers, or one text of words.
int get_args(const json &step, const Where &w, std::vector<std::string> *out, std::string *error) {
    auto it = step.find("args");
    if (it == step.end()) return 0;
    if (it->is_string()) {
        // strtok_r writes into the text it splits, so it gets a copy of its own. Runs of spaces
        // and tabs count as one gap and quotes mean nothing here; an argument that contains a
        // space has to be given in the list form.
        char *copy = strdup(it->get<std::string>().c_str());
        char *save = nullptr;
        for (char *word = strtok_r(copy, " \t", &save); word;
             word = strtok_r(nullptr, " \t", &save))
            out->push_back(word);
        free(copy);
        return 0;
    }
    if (!it->is_array())
        return w.fail("args", "must be a list of words or one text of words", error);
    for (size_t i = 0; i < it->size(); i++) {
        const json &a = (*it)[i];
        if (a.is_string())
            out->push_back(a.get<std::string>());
        else if (a.is_number_integer())
            out->push_back(std::to_string(a.get<long long>()));
        else
            return w.fail("args[" + std::to_string(i) + "]", "must be a text or a whole number",
                          error);
    }
    return 0;
}

// `unit` is the value's own; a limit that names a unit must name that one.
int get_limit(const json &given, const std::string &name, const std::string &unit, const Where &w,
              const std::string &field, PlanLimit *limit, std::string *error) {
    // Name and unit are filled in before the short form can return, so both forms leave a limit
    // that measurements_of can label.
    limit->value = name;
    limit->unit = unit;
    if (given.is_number()) {  // "level": -61 is short for {"equals": -61}
        limit->has_equals = true;
        limit->equals = given.get<double>();
        return 0;
    }
    if (!given.is_object() || given.empty())
        return w.fail(field, "must be a number or an object of min, max, equals, unit", error);
    static const char *const kLimitFields[] = {"min", "max", "equals", "unit", nullptr};
    if (check_fields(given, kLimitFields, w, field + ".", error) != 0) return -1;
    // The unit is compared, never converted: a plan that names another unit is refused rather than
    // having its numbers read in the wrong one. Leaving the unit out is fine.
    if (given.contains("unit")) {
        const json &u = given["unit"];
        if (!u.is_string()) return w.fail(field + ".unit", "must be a text", error);
        if (u.get<std::string>() != unit)
            return w.fail(field + ".unit",
                          "\"" + u.get<std::string>() + "\" is not the unit of " + name + " (" +
                              (unit.empty() ? "a plain number, without a unit" : unit) + ")",
                          error);
    }
    // Each row ties a key to its flag and its number, so that the two are set together and a limit
    // of 0 stays different from no limit.
    struct {
        const char *key;
        bool *has;
        double *v;
    } parts[] = {{"min", &limit->has_min, &limit->min},
                 {"max", &limit->has_max, &limit->max},
                 {"equals", &limit->has_equals, &limit->equals}};
    for (auto &p : parts) {
        auto it = given.find(p.key);
        if (it == given.end()) continue;
        if (!it->is_number()) return w.fail(field + "." + p.key, "must be a number", error);
        *p.has = true;
        *p.v = it->get<double>();
    }
    // Equal ends are allowed and admit that one value.
    if (limit->has_min && limit->has_max && limit->min > limit->max)
        return w.fail(field, "min is above max", error);
    return 0;
}

// Needs the request already built from the step's arguments, because the request decides which
// value names exist and what their units are.
int get_expect(const json &step, const StationRequest &req, const Where &w, PlanExpect *out,
               std::string *error) {
    auto it = step.find("expect");
    if (it == step.end()) return 0;
    if (!it->is_object()) return w.fail("expect", "must be an object", error);
    static const char *const kExpectFields[] = {"ok", "result", "bytes", "text", "values", nullptr};
    if (check_fields(*it, kExpectFields, w, "expect.", error) != 0) return -1;
    const json &e = *it;
    if (e.contains("ok")) {
        if (!e["ok"].is_boolean()) return w.fail("expect.ok", "must be true or false", error);
        // Stored as 1 for true and 0 for false; when the field is absent, out->ok keeps the value
        // PlanExpect starts with.
        out->ok = e["ok"].get<bool>() ? 1 : 0;
    }
    if (e.contains("result")) {
        const json &r = e["result"];
        if (!r.is_number_integer() || r.get<long long>() < INT32_MIN ||
            r.get<long long>() > INT32_MAX)
            return w.fail("expect.result", "must be a whole number (the agent's result)", error);
        out->has_result = true;
        out->result = (int32_t)r.get<long long>();
        // A step that expects a result but does not mention ok gets -1, which neither true nor
        // false produces. An ok written in the plan is kept as it stands.
        if (!e.contains("ok")) out->ok = -1;
    }
    if (e.contains("bytes")) {
        if (!e["bytes"].is_string() ||
            !plan_parse_byte_pattern(e["bytes"].get<std::string>(), &out->bytes))
            return w.fail("expect.bytes",
                          "must be hexadecimal bytes, \"??\" for any byte (e.g. \"00 5a\")", error);
        out->has_bytes = true;
    }
    if (get_string(e, "text", w, "expect.text", &out->text, error) != 0) return -1;
    if (e.contains("values")) {
        const json &v = e["values"];
        if (!v.is_object() || v.empty())
            return w.fail("expect.values", "must be an object of value names and limits", error);
        // The object walks its keys in sorted order, so the limits, and the measurements made from
        // them, come out by name: "level" before "satellites" however the plan writes them.
        for (auto lit = v.begin(); lit != v.end(); ++lit) {
            std::string field = "expect.values." + lit.key();
            // A misspelt name is refused here with the names this command does have; otherwise it
            // would show up only at run time, as a value missing from the answer.
            if (!plan_value_known(req, lit.key())) {
                std::string names;
                for (const auto &n : plan_value_names(req))
                    names += (names.empty() ? "" : ", ") + n;
                return w.fail(field,
                              "this command's answer has no such value (it has " + names +
                                  ", byte:N and s32:N)",
                              error);
            }
            PlanLimit limit;
            if (get_limit(lit.value(), lit.key(), plan_value_unit(req, lit.key()), w, field, &limit,
                          error) != 0)
                return -1;
            out->limits.push_back(limit);
        }
    }
    return 0;
}

int get_poll(const json &step, const Where &w, PlanStep *out, std::string *error) {
    auto it = step.find("poll");
    if (it == step.end()) return 0;
    if (!it->is_object()) return w.fail("poll", "must be an object of interval and timeout", error);
    static const char *const kPollFields[] = {"interval", "timeout", nullptr};
    if (check_fields(*it, kPollFields, w, "poll.", error) != 0) return -1;
    if (!it->contains("timeout")) return w.fail("poll.timeout", "is missing (seconds)", error);
    // The default is set first and "interval" may replace it. It also counts in the comparison
    // below: a poll of just a 0.2 s timeout is refused, since 500 ms is longer than 200 ms.
    out->poll_interval_ms = 500;
    if (get_seconds(*it, "interval", true, w, "poll.interval", &out->poll_interval_ms, error) !=
            0 ||
        get_seconds(*it, "timeout", true, w, "poll.timeout", &out->poll_timeout_ms, error) != 0)
        return -1;
    if (out->poll_interval_ms > out->poll_timeout_ms)
        return w.fail("poll.interval", "is longer than poll.timeout", error);
    return 0;
}

// The operator's question: a text, or an object of the text and its time limit.
int get_prompt(const json &step, const Where &w, PlanStep *out, std::string *error) {
    auto it = step.find("prompt");
    if (it == step.end()) return 0;
    // Set for both forms, so a question given as plain text has a time limit too; only the object
    // form can change it.
    out->prompt_ms = PLAN_PROMPT_DEFAULT_MS;
    if (it->is_object()) {
        static const char *const kPromptFields[] = {"text", "timeout", nullptr};
        if (check_fields(*it, kPromptFields, w, "prompt.", error) != 0 ||
            get_string(*it, "text", w, "prompt.text", &out->prompt, error) != 0 ||
            get_seconds(*it, "timeout", true, w, "prompt.timeout", &out->prompt_ms, error) != 0)
            return -1;
        // One check serves a text that is absent and one that is empty, as get_string leaves the
        // prompt empty in the first case.
        if (out->prompt.empty()) return w.fail("prompt.text", "is missing (the question)", error);
    } else if (it->is_string()) {
        out->prompt = it->get<std::string>();
        if (out->prompt.empty()) return w.fail("prompt", "is an empty question", error);
    } else {
        return w.fail("prompt", "must be the question, or an object of text and timeout", error);
    }
    return 0;
}

// The plan's defaults for every step.
struct Defaults {
    // These hold for a plan that gives no defaults of its own: ten seconds for a reply, no retry,
    // and going on after a failure.
    int reply_ms = 10000;
    int retries = 0;
    PlanOnFailure on_failure = PLAN_CONTINUE;
};

// The earlier steps a step needs, by their names: one name or a list of them.
int get_needs(const json &s, const std::vector<PlanStep> &earlier, const Where &w, PlanStep *step,
              std::string *error) {
    auto it = s.find("needs");
    if (it == s.end()) return 0;
    // A single name is wrapped into a list of one, so the loop below serves both forms; the
    // messages still use the form the plan has, "needs" or "needs[0]".
    json names = it->is_string() ? json::array({*it}) : *it;
    if (!names.is_array()) return w.fail("needs", "must be a step name or a list of them", error);
    for (size_t i = 0; i < names.size(); i++) {
        std::string field = it->is_string() ? "needs" : "needs[" + std::to_string(i) + "]";
        if (!names[i].is_string())
            return w.fail(field, "must be the name of an earlier step", error);
        std::string name = names[i].get<std::string>();
        // Needs are kept as positions in the plan, counted from 0: a third step that needs the
        // first two gets 0 and 1. As only earlier steps are searched, a step can need neither
        // itself nor a later one, and no circle can arise.
        size_t k = 0;
        while (k < earlier.size() && earlier[k].name != name) k++;
        if (k == earlier.size())
            return w.fail(field, "no earlier step is called \"" + name + "\"", error);
        step->needs.push_back(k);
    }
    return 0;
}

// The order matters: the command comes before its arguments, the built request before the
// expectations, the defaults before the step's own fields, and the final name before the check for
// duplicates.
int parse_step(const json &s, size_t index, const Defaults &d, const std::string &file,
               const std::vector<PlanStep> &earlier, PlanStep *step, std::string *error) {
    Where w{file, "step " + std::to_string(index + 1)};
    if (!s.is_object()) return w.fail("step", "must be an object", error);
    // The name is read before the unknown fields are checked, so that even those messages can say
    // which step they mean, by number (from 1) and by name.
    if (get_string(s, "name", w, "name", &step->name, error) != 0) return -1;
    if (!step->name.empty()) w.step += " (\"" + step->name + "\")";
    static const char *const kStepFields[] = {
        "name",       "description", "command", "args",   "expect", "poll",   "retries",
        "on_failure", "timeout",     "wait",    "always", "needs",  "prompt", nullptr};
    if (check_fields(s, kStepFields, w, "", error) != 0) return -1;
    // The description is checked to be a text and then dropped; the step does not keep it.
    std::string description;
    if (get_string(s, "description", w, "description", &description, error) != 0 ||
        get_string(s, "command", w, "command", &step->command, error) != 0)
        return -1;
    if (step->command.empty()) return w.fail("command", "is missing", error);
    step->cmd = station_find_command(step->command);
    if (!step->cmd) {
        std::string names;
        size_t count;
        const StationCommand *all = station_commands(&count);
        for (size_t i = 0; i < count; i++) names += (i ? ", " : "") + std::string(all[i].name);
        return w.fail("command",
                      "\"" + step->command + "\" is not a station command (" + names + ")", error);
    }
    if (get_args(s, w, &step->args, error) != 0) return -1;
    std::string why;
    // The command's own build checks the words and makes the request from them. Its complaint is
    // reported under "args", with the step in front.
    if (step->cmd->build(step->args, &step->request, &why) != 0) return w.fail("args", why, error);
    // An unnamed step is called by its command and arguments, so command "c" with "1" and "2"
    // becomes "c 1 2". This has to wait until get_args has split them.
    if (step->name.empty()) {
        step->name = step->command;
        for (const auto &a : step->args) step->name += " " + a;
        w.step += " (\"" + step->name + "\")";
    }
    // The plan's defaults go in first. The getters below write only when the step has the field,
    // so a step's own value wins and an absent one leaves the default.
    step->reply_ms = d.reply_ms;
    step->retries = d.retries;
    step->on_failure = d.on_failure;
    // The chain stops at the first failure, so the message is that of the first bad field in this
    // order and is not overwritten by a later one.
    if (get_expect(s, step->request, w, &step->expect, error) != 0 ||
        get_poll(s, w, step, error) != 0 ||
        get_retries(s, w, "retries", &step->retries, error) != 0 ||
        get_on_failure(s, w, "on_failure", &step->on_failure, error) != 0 ||
        get_seconds(s, "timeout", true, w, "timeout", &step->reply_ms, error) != 0 ||
        get_seconds(s, "wait", false, w, "wait", &step->wait_ms, error) != 0 ||
        get_prompt(s, w, step, error) != 0)
        return -1;
    // Zero means that the step has no poll of its own, since get_poll never leaves 0 there. A poll
    // written in the plan therefore wins over the request's own waiting time.
    if (step->poll_interval_ms == 0 && step->request.wait_ms > 0) {
        // A search asks again by itself: as long as its own time limit.
        step->poll_interval_ms = 200;
        step->poll_timeout_ms = step->request.wait_ms;
    }
    if (s.contains("always")) {
        if (!s["always"].is_boolean()) return w.fail("always", "must be true or false", error);
        step->always = s["always"].get<bool>();
    }
    // Made names are compared too, so two unnamed steps with the same command and arguments clash
    // and one of them needs a name. Unique names also let get_needs stop at the first match.
    for (size_t k = 0; k < earlier.size(); k++)
        if (earlier[k].name == step->name)
            return w.fail("name",
                          "step " + std::to_string(k + 1) +
                              " has the same name (a step's name names its test case and its "
                              "record: give each step a name of its own)",
                          error);
    return get_needs(s, earlier, w, step, error);
}

}  // namespace

// Stops at the first error with -1. By then *plan may hold its text, its name and the steps read
// so far, so it is to be used only after a 0.
int plan_parse(const std::string &text, const std::string &file, Plan *plan, std::string *error) {
    *plan = Plan();
    plan->file = file;
    // The digest is taken of the exact text, not of the parsed content: a change of spacing alone
    // gives another digest.
    plan->sha256 = plan_sha256(text);
    plan->text = text;
    Where w{file, ""};
    // The false turns exceptions off: bad JSON comes back as a discarded value, and the place of
    // the error is looked up only then.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        if (error) *error = file + ": " + syntax_message(text);
        return -1;
    }
    if (!doc.is_object()) return w.fail("plan", "must be a JSON object with \"steps\"", error);
    // "$schema" is accepted, so that an editor can use it, but its value is not looked at.
    static const char *const kPlanFields[] = {"$schema",  "name",  "description",
                                              "defaults", "steps", nullptr};
    if (check_fields(doc, kPlanFields, w, "", error) != 0 ||
        get_string(doc, "name", w, "name", &plan->name, error) != 0 ||
        get_string(doc, "description", w, "description", &plan->description, error) != 0)
        return -1;
    if (plan->name.empty()) {  // the file's own name, without folder and extension
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken;
        // without a dot, substr up to npos likewise keeps all of it. "plans/smoke.json" becomes
        // "smoke".
        std::string base = file.substr(file.rfind('/') + 1);
        plan->name = base.substr(0, base.rfind('.'));
    }
    Defaults d;
    // Read before the steps, wherever the file puts them, because parse_step copies these values
    // into each step.
    if (doc.contains("defaults")) {
        const json &def = doc["defaults"];
        if (!def.is_object()) return w.fail("defaults", "must be an object", error);
        static const char *const kDefaultFields[] = {"timeout", "retries", "on_failure", nullptr};
        if (check_fields(def, kDefaultFields, w, "defaults.", error) != 0 ||
            get_seconds(def, "timeout", true, w, "defaults.timeout", &d.reply_ms, error) != 0 ||
            get_retries(def, w, "defaults.retries", &d.retries, error) != 0 ||
            get_on_failure(def, w, "defaults.on_failure", &d.on_failure, error) != 0)
            return -1;
    }
    auto steps = doc.find("steps");
    if (steps == doc.end() || !steps->is_array() || steps->empty())
        return w.fail("steps", "must be a list of at least one step", error);
    // Each step sees the ones already accepted and joins them only after it has passed, so a
    // position in plan->steps equals the step's position in the file, as needs relies on.
    for (size_t i = 0; i < steps->size(); i++) {
        PlanStep step;
        if (parse_step((*steps)[i], i, d, file, plan->steps, &step, error) != 0) return -1;
        plan->steps.push_back(step);
    }
    return 0;
}

int plan_load(const std::string &file, Plan *plan, std::string *error) {
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot read plan " + file + ": " + strerror(errno);
        return -1;
    }
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread gives 0 both at the end and on an error. ferror tells the two apart, and must be asked
    // while the file is still open.
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        if (error) *error = "cannot read plan " + file + ": " + strerror(errno);
        return -1;
    }
    return plan_parse(text, file, plan, error);
}

bool plan_parse_byte_pattern(const std::string &text, std::vector<int> *out) {
    out->clear();
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ',' && c != ':') digits += c;
    // Separators are gone by now, so digits pair up by count and not by how they were grouped: "0
    // 05a" reads like "00 5a". An odd count leaves half a byte and is refused.
    if (digits.size() % 2) return false;
    // "??" stands for any byte: parsed as 00, then marked.
    std::string hex;
    std::vector<bool> any;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Both characters must be question marks to make a wildcard; a pair such as "?5" is handed
        // to station_parse_hex as it is.
        any.push_back(digits.compare(i, 2, "??") == 0);
        hex += any.back() ? std::string("00") : digits.substr(i, 2);
    }
    std::vector<uint8_t> bytes;
    // The sizes must agree because any[i] is matched with bytes[i] by position below.
    if (!station_parse_hex(hex, &bytes) || bytes.size() != any.size()) return false;
    for (size_t i = 0; i < bytes.size(); i++) out->push_back(any[i] ? -1 : bytes[i]);
    return true;
}

// The lengths must be equal, so a pattern cannot match just the start of an answer. A negative
// entry accepts whatever byte stands there.
bool plan_bytes_match(const std::vector<int> &pattern, const std::vector<uint8_t> &bytes) {
    if (pattern.size() != bytes.size()) return false;
    for (size_t i = 0; i < bytes.size(); i++)
        if (pattern[i] >= 0 && pattern[i] != bytes[i]) return false;
    return true;
}

std::string plan_pattern_text(const std::vector<int> &pattern) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int b : pattern) {
        out += b < 0 ? '?' : digits[b >> 4];
        out += b < 0 ? '?' : digits[b & 15];
    }
    return out;
}
