// The agent's reading of the supplicant's scan results on any reply: wifiGetScanResult asks
// for "SCAN_RESULTS" over the control interface and takes the lines after the column header
// apart into access points (address bytes, address text, name, level). Here the supplicant is
// a socket of the fuzzer that answers with the input; every record must come out with its
// texts terminated inside their fields, and no more records than asked for.
//
// Input: byte 0 how many records the caller has room for (0 to 20), then the reply.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "fuzz/support/fuzz_root.h"
#include "platform/wifi_legacy.h"
#include "testagent/devices/wifi.h"

namespace {

std::mutex s_lock;
std::string s_reply;
int s_fd = -1;

// The supplicant's control socket: scan results from the input, "PONG" and "OK" otherwise.
void supplicant_loop() {
    char buf[512];
    for (;;) {
        struct sockaddr_un from;
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(s_fd, buf, sizeof buf - 1, 0, (struct sockaddr *)&from, &from_len);
        if (n < 0) continue;
        buf[n] = '\0';
        std::string reply;
        if (strstr(buf, "SCAN_RESULTS")) {
            std::lock_guard<std::mutex> g(s_lock);
            reply = s_reply;
        } else {
            reply = strstr(buf, "PING") ? "PONG\n" : "OK\n";
        }
        sendto(s_fd, reply.data(), reply.size(), 0, (struct sockaddr *)&from, from_len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal(SIGPIPE, SIG_IGN);
    std::string dir = fuzz_host(WIFI_CTRL_DIR);
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) exit(1);
    std::string path = dir + "/" WIFI_INTERFACE;
    unlink(path.c_str());
    s_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) exit(1);
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (bind(s_fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        perror("fuzz: supplicant socket");
        exit(1);
    }
    std::thread(supplicant_loop).detach();
    wifiSetTimings({1, 50, 1, 1});
    if (wifi_connect_to_supplicant() != 0) {
        fprintf(stderr, "fuzz: cannot reach the fuzzer's own supplicant\n");
        exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    int max = in.byte() % (WIFI_AP_MAX + 1);
    size_t got = 0;
    const uint8_t *reply = in.take(in.remaining(), &got);
    {
        std::lock_guard<std::mutex> g(s_lock);
        s_reply.assign(reinterpret_cast<const char *>(reply), got);
        // A datagram that starts with '<' is an event, never a reply: the control client
        // waits on for the reply, and the fuzzer would spend its time in that wait.
        if (!s_reply.empty() && s_reply[0] == '<') s_reply[0] = ' ';
    }
    WifiAp table[WIFI_AP_MAX];
    memset(table, 0x5A, sizeof table);
    int num = wifiGetScanResult(table, max);
    if (num != -2 && (num < 0 || num > max)) abort();
    for (int i = 0; i < num; i++) {
        if (strnlen(table[i].mac, sizeof table[i].mac) == sizeof table[i].mac) abort();
        if (strnlen(table[i].name, sizeof table[i].name) == sizeof table[i].name) abort();
    }
    return 0;
}
