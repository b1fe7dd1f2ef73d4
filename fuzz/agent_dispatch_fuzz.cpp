// The agent's frame dispatch with every registered handler behind the simulated handset: any
// bytes, any frame length from 0 to 2048, several frames in a row (a radio test is a sequence
// of commands, and the device layer keeps state between them). A handler must never read past
// the frame it got, write past the response area, or report more bytes than the area holds.
//
// Input: frames one after another, each a 2-byte little-endian length (taken modulo 2049)
// and that many bytes (fewer when the input ends). At most 16 frames per input.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_root.h"
#include "sim/sim.h"
#include "testagent/core/dispatch.h"
#include "testagent/core/host_link.h"
#include "testagent/core/test_mode.h"
#include "testagent/devices/driver.h"
#include "testagent/devices/gps.h"
#include "testagent/devices/input.h"
#include "testagent/devices/wifi.h"

namespace {

constexpr int kMaxFrames = 16;
SimServer *s_server = nullptr;

// The simulated radios answer within milliseconds, so that a sequence of frames that switches
// everything on and searches costs the fuzzer little time.
void quicken_radios() {
    const struct {
        const char *file, *text;
    } radios[] = {
        {"/sim/wifi.json", "{\"scan_ms\": 5}\n"},
        {"/sim/bluetooth.json", "{\"enable_delay_ms\": 1, \"discovery_ms\": 20}\n"},
        {"/sim/gps.json", "{\"report_ms\": 5, \"init_delay_ms\": 1}\n"},
    };
    for (const auto &r : radios) fuzz_write_file(r.file, r.text, strlen(r.text));
    wifiSetTimings({1, 200, 5, 5});
    gpsSetCloseWait(5, 5);
    inputSetWaitMs(20);
    drvSetRetryPause(5);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal(SIGPIPE, SIG_IGN);
    fuzz_root();
    std::string error;
    // The modem channels and the services answer while the handlers run, until the process
    // ends (then before the root is removed).
    s_server = sim_serve_start(fuzz_root(), &error);
    if (!s_server) {
        fprintf(stderr, "fuzz: cannot serve the root: %s\n", error.c_str());
        exit(1);
    }
    atexit([] { sim_serve_stop(s_server); });
    quicken_radios();
    test_Init();  // registers every handler, as the agent does before its first frame
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    for (int i = 0; i < kMaxFrames && in.remaining() > 0; i++) {
        size_t want = in.u16() % (AUTOTST_RX_MAX + 1);
        size_t got = 0;
        const uint8_t *bytes = in.take(want, &got);
        // Exactly as long as what was received, so that the sanitizer sees any read past it.
        std::vector<uint8_t> frame(bytes, bytes + got);
        std::vector<uint8_t> rsp(AUTOTST_RX_MAX);
        int len = test_DoTest(frame.empty() ? nullptr : frame.data(), (int)frame.size(), rsp.data(),
                              (int)rsp.size());
        if (len > (int)rsp.size()) {
            fprintf(stderr, "handler 0x%02x answered %d bytes for a %zu-byte area\n",
                    got > 7 ? frame[7] : 0, len, rsp.size());
            abort();
        }
    }
    return 0;
}
