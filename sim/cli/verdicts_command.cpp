// `handset-sim verdicts`: the fifteen verdicts factorymenu stored, as a table, JSON or CSV.
//
// The database is read read-only, with the web view's own item list and busy wait, so an
// export never holds up factorymenu. A root without a database yet exports fifteen untested
// items.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/cli/cli.h"
#include "sim/core/sim_root.h"
#include "sim/core/web_data.h"

namespace {

// A stored verdict in words: the menu's 0 untested, 1 fail, 2 pass; no row is untested too.
std::string verdict_word(const nlohmann::json &value) {
    if (!value.is_number_integer()) return "untested";
    long long v = value.get<long long>();
    return v == 2 ? "pass" : v == 1 ? "fail" : v == 0 ? "untested" : "invalid";
}

// A CSV field, quoted when it needs to be.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

int cmd_verdicts(const std::vector<std::string> &args) {
    if (args.empty() || args.size() > 2) return -1;
    std::string format = args.size() == 2 ? args[1] : "";
    if (format != "" && format != "--json" && format != "--csv") return -1;
    std::string error;
    if (sim_check_root(args[0], &error) != 0) return cli_fail(error);
    nlohmann::json table = web_read_verdicts(sim_absolute_root(args[0]));
    bool missing =
        access((sim_absolute_root(args[0]) + "/productinfo/engtest.db").c_str(), F_OK) != 0;
    bool failed = table.contains("error") && !missing;
    if (failed) return cli_fail(table["error"].get<std::string>());
    if (missing) fprintf(stderr, "handset-sim: %s\n", table["error"].get<std::string>().c_str());
    for (auto &item : table["items"]) item["verdict"] = verdict_word(item["value"]);
    if (format == "--json") {
        table.erase("error");
        table["database"] = "/productinfo/engtest.db";
        printf("%s\n", table.dump(2).c_str());
        return 0;
    }
    if (format == "--csv") printf("id,key,title,value,verdict\n");
    for (const auto &item : table["items"]) {
        std::string value = item["value"].is_null() ? "" : item["value"].dump();
        std::string key = item["key"], title = item["title"], verdict = item["verdict"];
        if (format == "--csv")
            printf("%d,%s,%s,%s,%s\n", item["id"].get<int>(), csv_field(key).c_str(),
                   csv_field(title).c_str(), value.c_str(), verdict.c_str());
        else
            printf("%2d  %-20s %-9s %s\n", item["id"].get<int>(), key.c_str(), verdict.c_str(),
                   title.c_str());
    }
    return 0;
}
