// The connectivity co-processor's diagnostic stream: a FIFO at the node that the scenario's
// property "ro.modem.wcn.diag" names, fed with log lines while `handset-sim serve` runs.
// Whether the co-processor is on is the property "ro.modem.wcn.enable" of the same section.
//
// Scenario section "coproc" (all optional):
//   "present"          false: the property names the node but there is none; default true
//   "rate_bytes_per_s" how much log the co-processor writes per second (default 2048; 0: none)
// `handset-sim set ROOT coproc_rate N` changes the rate while the stream is served.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const long kDefaultRate = 2048;
const long kMaxRate = 64L << 20;
const int kTickMs = 100;

std::string rate_file(const std::string &root) {
    return root + "/sim/coproc/rate";
}
std::string node_file(const std::string &root) {
    return root + "/sim/coproc/node";
}

// The node the scenario's property "ro.modem.wcn.diag" names ("" when it names none). The
// properties themselves are written with the scenario's other properties.
std::string coproc_node(const SimContext &ctx) {
    if (!ctx.scenario.is_object()) return "";
    auto props = ctx.scenario.find("properties");
    if (props == ctx.scenario.end() || !props->is_object()) return "";
    return sim_json_string(*props, "ro.modem.wcn.diag", "");
}

int coproc_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "coproc");
    std::string node = coproc_node(ctx);
    long rate = sim_json_int(s, "rate_bytes_per_s", kDefaultRate);
    if (rate < 0 || rate > kMaxRate)
        return sim_fail(error, "coproc: rate_bytes_per_s must be between 0 and %ld", kMaxRate);
    bool present = !node.empty() && node[0] == '/' && sim_json_bool(s, "present", true);
    if (present && sim_make_fifo(ctx.host(node), error) != 0) return -1;
    if (sim_write_file(rate_file(ctx.root), std::to_string(rate) + "\n", error) != 0 ||
        sim_write_file(node_file(ctx.root), present ? node + "\n" : "", error) != 0)
        return -1;
    return 0;
}

struct CoprocFeeder {
    std::string root;
    std::string fifo;  // host path
    std::atomic<bool> stop{false};
    std::thread thread;
};

long coproc_rate(const std::string &root) {
    return sim_read_long(rate_file(root), 0);
}

// Writes log lines worth `rate` bytes a second, in ticks. A full FIFO (nobody reading) drops
// the rest of the tick, as the co-processor's own ring buffer would overwrite old lines.
void coproc_feed(CoprocFeeder *f) {
    UniqueFd fd(open(f->fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        fprintf(stderr, "handset-sim: co-processor stream %s: %s\n", f->fifo.c_str(),
                strerror(errno));
        return;
    }
    unsigned long seq = 0;
    double owed = 0;
    auto start = std::chrono::steady_clock::now();
    std::string pending;
    while (!f->stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        owed += coproc_rate(f->root) * kTickMs / 1000.0;
        while (owed >= 1 && !f->stop) {
            if (pending.empty()) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
                char line[128];
                snprintf(line, sizeof line,
                         "<%lu.%03lu> wcn diag #%lu: bt rssi=-%lu wifi chan=%lu state=ok\n",
                         (unsigned long)(ms / 1000), (unsigned long)(ms % 1000), seq, 40 + seq % 50,
                         1 + seq % 13);
                seq++;
                pending = line;
            }
            size_t n = pending.size() < owed ? pending.size() : (size_t)owed;
            ssize_t w = write(fd.get(), pending.data(), n);
            if (w <= 0) {
                owed = 0;  // full or failing: this tick's lines are lost
                break;
            }
            pending.erase(0, (size_t)w);
            owed -= (double)w;
        }
    }
}

void *coproc_serve_start(const SimContext &ctx) {
    std::string node = sim_read_value(node_file(ctx.root));
    if (node.empty()) return nullptr;
    CoprocFeeder *f = new CoprocFeeder;
    f->root = ctx.root;
    f->fifo = ctx.host(node);
    f->thread = std::thread(coproc_feed, f);
    return f;
}

void coproc_serve_stop(void *state) {
    CoprocFeeder *f = static_cast<CoprocFeeder *>(state);
    if (!f) return;
    f->stop = true;
    f->thread.join();
    delete f;
}

int coproc_set_rate(const SimContext &ctx, const std::string &value, std::string *error) {
    long rate;
    if (!sim_parse_long(value, &rate) || rate < 0 || rate > kMaxRate)
        return sim_fail(error, "coproc_rate: expected bytes per second from 0 to %ld, not \"%s\"",
                        kMaxRate, value.c_str());
    return sim_write_file(rate_file(ctx.root), std::to_string(rate) + "\n", error);
}

const SimSetting kCoprocSettings[] = {
    {"coproc_rate", "BYTES_PER_S: how fast the co-processor writes its diagnostic log (0: quiet)",
     coproc_set_rate},
    {nullptr, nullptr, nullptr},
};

const SimArea kCoprocArea = {"coproc", coproc_build, coproc_serve_start, coproc_serve_stop,
                             kCoprocSettings};

}  // namespace

SIM_AREA(kCoprocArea);
