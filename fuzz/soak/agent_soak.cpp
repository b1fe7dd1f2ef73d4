// The agent's soak: one simulated handset running the real testagent, and FRAMES command
// frames (100,000 by default) of mixed commands from the station's command table, as a test
// station sends them all day. The agent's open descriptors and resident memory are sampled
// after a warm-up and at the end, each time with every radio switched off first; the soak fails
// when the agent died, a frame went unanswered, or descriptors or memory grew beyond noise.
//
//   agent_soak [FRAMES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/soak/soak_support.h"
#include "station/station_commands.h"
#include "station/station_link.h"

namespace {

constexpr long kWarmupFrames = 2000;  // everything opened lazily is open by then
constexpr int kDescriptorNoise = 2;
constexpr long kMemoryNoiseKb = 2048;

// The mix, with how often each command comes: quick commands of every kind most of the time,
// the radios switched on, searched, fetched and off again, and now and then the commands that
// wait on hardware (bringing Wi-Fi up, tuning FM, the charger's measuring pauses).
struct MixEntry {
    int weight;
    std::vector<std::string> words;
};
const MixEntry kMix[] = {
    {200, {"version"}},
    {200, {"gpio", "read", "5", "0"}},
    {200, {"i2c", "read", "2", "0x3c", "0"}},
    {200, {"sim", "0"}},
    {200, {"sim", "1"}},
    {200, {"tcard"}},
    {200, {"keypad", "read"}},
    {200, {"headset"}},
    {200, {"lcd", "mipi", "on"}},
    {200, {"sensor", "1"}},
    {200, {"bt", "on"}},
    {200, {"bt", "search"}},
    {200, {"bt", "fetch"}},
    {200, {"bt", "off"}},
    {200, {"wifi", "scan"}},
    {200, {"wifi", "levels"}},
    {200, {"wifi", "fetch"}},
    {200, {"gps", "open"}},
    {200, {"gps", "start"}},
    {200, {"gps", "satellites"}},
    {200, {"send", "0x13"}},
    {200, {"send", "0x00", "09"}},
    {200, {"keypad", "open"}},
    {200, {"keypad", "close"}},
    {20, {"light", "lcd", "128"}},
    {20, {"light", "buttons", "0"}},
    {20, {"flash", "0"}},
    {20, {"fm", "stop"}},
    {20, {"gps", "stop"}},
    {20, {"wifi", "close"}},
    {5, {"wifi", "open"}},
    {5, {"fm", "play", "101700"}},
    {1, {"charger", "status"}},
};

// Sent before each sample, so that every sample sees the agent with nothing switched on:
// what an open radio holds is not growth.
const std::vector<std::vector<std::string>> kSettle = {
    {"wifi", "close"}, {"bt", "off"}, {"gps", "stop"}, {"fm", "stop"}, {"keypad", "close"},
};

struct Built {
    StationRequest req;
    std::string name;
    long count = 0;
    double seconds = 0;  // spent waiting for its answers
};

}  // namespace

int main(int argc, char **argv) {
    long frames = argc > 1 ? atol(argv[1]) : 100000;
    if (frames <= kWarmupFrames) frames = kWarmupFrames + 1;
    std::vector<Built> mix;
    std::vector<size_t> draw;  // one entry per unit of weight
    for (const MixEntry &m : kMix) {
        const std::vector<std::string> &words = m.words;
        const StationCommand *cmd = station_find_command(words[0]);
        Built b;
        std::string error;
        if (!cmd ||
            cmd->build(std::vector<std::string>(words.begin() + 1, words.end()), &b.req, &error) !=
                0 ||
            b.req.run) {
            fprintf(stderr, "agent_soak: %s: %s\n", words[0].c_str(), error.c_str());
            return 2;
        }
        for (const auto &w : words) b.name += (b.name.empty() ? "" : " ") + w;
        draw.insert(draw.end(), (size_t)m.weight, mix.size());
        mix.push_back(b);
    }

    SoakRoot root;
    if (!root.ok()) return 2;
    StationConn conn;
    std::string error;
    if (station_listen(&conn, &error) != 0) {
        fprintf(stderr, "agent_soak: %s\n", error.c_str());
        return 2;
    }
    SoakProgram agent(TESTAGENT_BIN, root, root.host("/agent.out"));
    if (station_accept(&conn, 20000, &error) != 0) {
        fprintf(stderr, "agent_soak: the agent did not connect: %s\n", error.c_str());
        return 2;
    }

    auto settled_sample = [&]() {
        for (const auto &words : kSettle) {
            StationRequest req;
            StationResponse rsp;
            std::string err;
            station_find_command(words[0])->build(
                std::vector<std::string>(words.begin() + 1, words.end()), &req, &err);
            station_transact(&conn, req.sub_cmd, req.payload, 10000, &rsp, &err);
        }
        return sample_process(agent.pid());
    };

    auto start = std::chrono::steady_clock::now();
    long served = 0, unanswered = 0, failures = 0;
    ProcessSample first, last;
    unsigned seed = 12345;
    for (long i = 0; i < frames && agent.running() && !soak_interrupted(); i++) {
        if (i == kWarmupFrames) first = settled_sample();
        seed = seed * 1103515245u + 12345u;
        Built &b = mix[draw[(seed >> 8) % draw.size()]];
        StationResponse rsp;
        auto sent = std::chrono::steady_clock::now();
        int rc = station_transact(&conn, b.req.sub_cmd, b.req.payload, 10000, &rsp, &error);
        b.count++;
        b.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (rc != 0) {
            fprintf(stderr, "agent_soak: frame %ld (%s): %s\n", i, b.name.c_str(), error.c_str());
            unanswered++;
            // The link may have gone with the agent; take it back if the agent is still there.
            if (!agent.running() || station_accept(&conn, 5000, &error) != 0) break;
            continue;
        }
        served++;
        if (rsp.length < 0) failures++;
        if (served % 20000 == 0) {
            ProcessSample s = settled_sample();
            printf("  %ld frames: %d descriptors, %ld kB resident\n", served, s.descriptors,
                   s.rss_kb);
            fflush(stdout);
        }
    }
    last = agent.running() ? settled_sample() : ProcessSample();
    bool alive = agent.running();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    station_close(&conn);

    if (getenv("SOAK_PROFILE"))
        for (const Built &b : mix)
            printf("  %-24s %6ld frames, %8.2f ms each\n", b.name.c_str(), b.count,
                   b.count ? 1000 * b.seconds / b.count : 0.0);
    int crashes = alive ? 0 : 1;
    printf(
        "agent soak: frames served: %ld of %ld in %.0f s (%.0f per second), failure answers: "
        "%ld, unanswered: %ld\n",
        served, frames, seconds, served / (seconds > 0 ? seconds : 1), failures, unanswered);
    printf("agent soak: descriptors: %s\n",
           describe_change(first.descriptors, last.descriptors, "").c_str());
    printf("agent soak: resident memory: %s\n",
           describe_change(first.rss_kb, last.rss_kb, " kB").c_str());
    printf("agent soak: crashes: %d\n", crashes);
    bool grew = last.descriptors - first.descriptors > kDescriptorNoise ||
                last.rss_kb - first.rss_kb > kMemoryNoiseKb;
    if (grew) printf("agent soak: FAILED: growth beyond noise\n");
    return crashes || unanswered || grew || served < frames ? 1 : 0;
}
