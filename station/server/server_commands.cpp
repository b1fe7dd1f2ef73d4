// The commands that drive a running station server, and the forwarding of one-shot commands to
// it: see server_commands.h.
#include "station/server/server_commands.h"

#include <cstdio>
#include <cstdlib>

#include "station/command_line.h"
#include "station/measurement.h"
#include "station/plan_command.h"
#include "station/server/control_socket.h"
#include "station/server/server_protocol.h"

using nlohmann::json;

namespace {

// Client side of a running station server. The station_*_main functions check their words and pass
// one JSON request to call(), which sends it through server_call() and turns the outcome into an
// exit status, printing the server's message. station_status_main also asks for the reply itself
// and prints it as raw JSON or through print_status(). server_forward() works apart from call():
// it sends a one-shot command to the server, checks the agent's answer that comes back, and tells
// its caller when to link to the agent directly instead.
const int kAnswerMs = 10000;  // for a server's answer to a request of its own

// The server that --server or STATION_SERVER names, else the default one.
std::string server_path() {
    // A variable set to nothing counts as unset, so both lead to the default socket.
    const char *env = getenv("STATION_SERVER");
    return env && *env ? env : control_socket_default();
}

// Sends a request of the server's own and prints its message: the exit status.
int call(const json &request, json *reply = nullptr) {
    // Two kinds of failure get two statuses: PLAN_EXIT_LINK when no answer came at all,
    // PLAN_EXIT_FAILED when the server answered without "ok": true. *reply is written on success
    // only, so a caller must look at the status before it reads the reply.
    const std::string path = server_path();
    json r;
    bool absent = false;
    std::string error;
    if (server_call(path, request, kAnswerMs, nullptr, &r, &absent, &error) != 0) {
        fprintf(stderr, "station: %s%s\n", error.c_str(),
                absent ? " (is `station serve` running? --server PATH names another one)" : "");
        return PLAN_EXIT_LINK;
    }
    if (!r.value("ok", false)) {
        fprintf(stderr, "station: %s\n", r.value("error", "the server refused").c_str());
        return PLAN_EXIT_FAILED;
    }
    if (reply) *reply = r;
    if (r.contains("message")) printf("%s\n", r["message"].get<std::string>().c_str());
    return PLAN_EXIT_OK;
}

// Looks at every word, so "remove /h1 --help" prints the help and removes nothing. Callers ask
// this before they count or check their arguments.
bool wants_help(const std::vector<std::string> &args, const char *usage, const char *help) {
    for (const auto &a : args)
        if (a == "--help" || a == "-h") {
            printf("usage: station [--server PATH] %s\n\n%s\n", usage, help);
            return true;
        }
    return false;
}

// A command of one root: "remove ROOT", "retest ROOT".
int root_command(const std::vector<std::string> &args, const char *op, const char *usage,
                 const char *help) {
    if (wants_help(args, usage, help)) return PLAN_EXIT_OK;
    // A word that starts with '-' is refused, so a mistyped option is not sent to the server as a
    // handset's root.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return command_usage_error(usage, "which handset (its root)?");
    // The path is resolved on this side, because a relative one means something only in the
    // client's working directory, which need not be the server's.
    return call({{"op", op}, {"root", command_absolute(args[0])}});
}

// Takes a fraction: 0.875 gives "87.5 %". Anything that is not a number, such as null while there
// is no figure yet, gives "-".
std::string percent(const json &v) {
    if (!v.is_number()) return "-";
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f %%", v.get<double>() * 100);
    return buf;
}

void print_status(const json &s) {
    const json &info = s["info"];
    printf("station %s", info.value("station", "").c_str());
    // operator[] on a const json needs the key to be there. The server puts "plan" in its info in
    // every case, null when it has no plan, and does the same with "dashboard"; a key read this
    // way has to stay in the status even when it has no value.
    if (info["plan"].is_object())
        printf(", plan %s (%zu steps)", info["plan"].value("name", "").c_str(),
               info["plan"]["steps"].size());
    if (s["dashboard"].is_string())
        printf(", dashboard %s", s["dashboard"].get<std::string>().c_str());
    printf("\n");
    for (const auto &t : s["handsets"]) {
        // The last column shows the most current thing known: the running step, else the last run,
        // else the bare status. With index 3, total 8, name "wifi" and status "scanning" it reads
        // "step 3 of 8 wifi: scanning"; with an empty status the colon is left out too.
        std::string what = t.value("status", "");
        if (t["step"].is_object())
            what = "step " + std::to_string(t["step"].value("index", 0)) + " of " +
                   std::to_string(t["step"].value("total", 0)) + " " + t["step"].value("name", "") +
                   (what.empty() ? "" : ": " + what);
        else if (t["last_run"].is_object())
            what = "last run " + t["last_run"].value("verdict", "") + ", " +
                   std::to_string(t["last_run"].value("passed", 0)) + " of " +
                   std::to_string(t["last_run"].value("steps", 0)) + " steps passed";
        std::string who = t["identity"].value("label", "");
        printf("  %-8s %-16s %-28s %s\n", t.value("state", "").c_str(), t.value("name", "").c_str(),
               who.empty() ? "no identity" : who.c_str(), what.c_str());
        if (!t.value("last_failure", "").empty())
            printf("           last failure: %s\n", t.value("last_failure", "").c_str());
    }
    if (!s["prompts"].empty()) printf("prompts (station answer PROMPT yes|no):\n");
    // The seconds left are cut to whole ones by the cast to long: 12.7 is shown as 12.
    for (const auto &p : s["prompts"])
        printf("  %d  %s, step %d %s: %s (%s s left)\n", p.value("id", 0),
               p.value("handset", "").c_str(), p.value("step", 0), p.value("step_name", "").c_str(),
               p.value("text", "").c_str(),
               measurement_number_text((double)(long)p.value("seconds_left", 0.0)).c_str());
    const json &st = s["stats"];
    // Before the first run there is nothing to sum up, and the line is left out.
    if (st.value("runs", 0) > 0)
        printf("%d runs, %d passed; first-pass yield %s (%d of %d handsets)\n", st.value("runs", 0),
               st.value("passed_runs", 0), percent(st["first_pass_yield"]).c_str(),
               st.value("first_pass", 0), st.value("handsets", 0));
}

}  // namespace

int station_add_main(const std::vector<std::string> &args, int) {
    if (wants_help(args, STATION_ADD_USAGE,
                   "Serves one more handset on the running station server: its agent link is held\n"
                   "from now on, and with the server's plan it is tested as soon as its agent\n"
                   "connects. --web-view names its own page (a simulated handset's web view)."))
        return PLAN_EXIT_OK;
    std::string root, web_view;
    // The index goes to command_option() by pointer, so that it can step over the option's value.
    // What is left must be the one root: a second word, or an unknown word with a '-', is a usage
    // error.
    for (size_t i = 0; i < args.size(); i++) {
        if (command_option(args, &i, "--web-view", &web_view)) continue;
        if (!root.empty() || args[i][0] == '-')
            return command_usage_error(STATION_ADD_USAGE, "bad argument " + args[i]);
        root = args[i];
    }
    if (root.empty()) return command_usage_error(STATION_ADD_USAGE, "which handset (its root)?");
    // "web_view" is sent even when it is empty; the server reads "" as a handset without a page of
    // its own.
    return call({{"op", "add"}, {"root", command_absolute(root)}, {"web_view", web_view}});
}

int station_remove_main(const std::vector<std::string> &args, int) {
    return root_command(args, "remove", STATION_REMOVE_USAGE,
                        "Stops serving a handset, once its running exchange is over (a run's "
                        "steps marked\n\"always\" still run, and its records are kept).");
}

int station_retest_main(const std::vector<std::string> &args, int) {
    return root_command(args, "retest", STATION_RETEST_USAGE,
                        "Runs the server's plan again on the handset's linked agent.");
}

int station_answer_main(const std::vector<std::string> &args, int) {
    if (wants_help(args, STATION_ANSWER_USAGE,
                   "Answers an operator's prompt of a running plan (`station status` lists them "
                   "with\ntheir numbers)."))
        return PLAN_EXIT_OK;
    long id;
    // The count is tested first, so args[0] and args[1] are read only when they exist, and id is
    // used only after it was parsed. The upper limit of 2^30 keeps the number within the int that
    // the server reads it into.
    if (args.size() != 2 || !station_parse_number(args[0], 1, 1L << 30, &id) ||
        (args[1] != "yes" && args[1] != "no"))
        return command_usage_error(STATION_ANSWER_USAGE, "a prompt's number and yes or no");
    return call({{"op", "answer"}, {"prompt", id}, {"answer", args[1]}});
}

int station_status_main(const std::vector<std::string> &args, int) {
    if (wants_help(args, STATION_STATUS_USAGE,
                   "What the running station server serves: each handset's state, step and last\n"
                   "run, the prompts waiting for an answer, and the session's figures; --json: "
                   "all of it\nas JSON."))
        return PLAN_EXIT_OK;
    // --json counts only as the sole argument; anything else that is given is refused by the next
    // line.
    bool as_json = args.size() == 1 && args[0] == "--json";
    if (!args.empty() && !as_json) return command_usage_error(STATION_STATUS_USAGE, "bad argument");
    json reply;
    int rc = call({{"op", "status"}}, &reply);
    if (rc != PLAN_EXIT_OK) return rc;
    // The replace handler puts a substitute character where a string is not valid UTF-8; the
    // default handler would throw, and one odd name would cost the whole status.
    if (as_json)
        printf("%s\n", reply["status"].dump(2, ' ', false, json::error_handler_t::replace).c_str());
    else
        print_status(reply["status"]);
    return PLAN_EXIT_OK;
}

ServerForward server_forward(const std::string &path, const std::string &root,
                             const std::vector<std::string> &words, int connect_ms, int reply_ms,
                             StationWaitProgress progress, void *progress_ctx, StationResponse *rsp,
                             std::string *error) {
    json request = {{"op", "command"},
                    {"root", root},
                    {"words", words},
                    {"connect_ms", connect_ms},
                    {"reply_ms", reply_ms}};
    json reply;
    bool absent = false;
    // Each line comes within the agent's time and the answer's: a search's progress comes
    // several times a second.
    int line_ms = connect_ms + reply_ms + 5000;
    // The caller may pass no progress function; the lines are then read and dropped, and the wait
    // for the answer goes on.
    auto on_progress = [&](const json &p) {
        if (progress)
            progress(progress_ctx, p.value("waited_ms", (int64_t)0),
                     p.value("limit_ms", (int64_t)0));
    };
    // The handset's own socket first (there while it is served and not under test), then the
    // server's, which answers for every handset.
    int rc = server_call(control_handset_socket(path, root), request, line_ms, on_progress, &reply,
                         &absent, error);
    // The server's socket is tried only when nobody listened on the handset's. A call that failed
    // after it had connected is not sent again, since the command may have reached the agent
    // already and would run twice.
    if (rc != 0 && absent)
        rc = server_call(path, request, line_ms, on_progress, &reply, &absent, error);
    if (rc != 0) {
        if (!absent) return SERVER_FAILED;
        fprintf(stderr, "station: no station server at %s; linking to the agent directly\n",
                path.c_str());
        return SERVER_DIRECT;
    }
    // Must come before the test of "ok": an unserved reply carries "ok": false as well, and would
    // otherwise end as SERVER_FAILED instead of sending the caller to the agent.
    if (reply.value("unserved", false)) {
        fprintf(stderr,
                "station: the station server at %s does not serve %s; linking to its agent "
                "directly\n",
                path.c_str(), root.c_str());
        return SERVER_DIRECT;
    }
    if (!reply.value("ok", false)) {
        *error = reply.value("error", "the station server refused the command");
        return SERVER_FAILED;
    }
    rsp->bytes.clear();
    // A "length" that is missing, a string or a fraction makes the answer invalid, rather than
    // passing as a result of 0.
    const bool has_length = reply.contains("length") && reply["length"].is_number_integer();
    rsp->length = has_length ? reply["length"].get<int>() : 0;
    // A positive length must match the decoded bytes: length 3 with "0a0b0c" passes, with "0a0b"
    // it is refused. A result of zero or below says nothing about the number of bytes, so there
    // only the hex itself is checked.
    if (!has_length || !station_parse_hex(reply.value("bytes", ""), &rsp->bytes) ||
        (rsp->length > 0 && rsp->bytes.size() != (size_t)rsp->length)) {
        *error = "the station server's answer does not add up";
        return SERVER_FAILED;
    }
    return SERVER_ANSWERED;
}
