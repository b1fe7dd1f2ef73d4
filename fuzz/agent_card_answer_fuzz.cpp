// The agent's SIM check on any modem answer: simCheck sends "AT+EUICC?" on the slot's channel
// and reads one answer of at most 63 bytes, which may come in pieces, be cut short, or end
// with the modem hanging up. The result must be one of the listed codes and the answer must
// never be read past its buffer.
//
// Input: byte 0 how the modem behaves (bit 0: hang up without answering; bit 1: answer in two
// writes), byte 1 where the answer is split, then the answer.
#include <atomic>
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
#include "testagent/devices/card_checks.h"

namespace {

// The modem side of channel 13 (slot 0): one connection per check.
struct FakeModem {
    std::mutex lock;
    std::string answer;
    bool hang_up = false;
    bool two_writes = false;
    size_t split = 0;
    int listen_fd = -1;
};
FakeModem s_modem;

void send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

void modem_loop() {
    for (;;) {
        int fd = accept(s_modem.listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        std::string answer;
        bool hang_up, two;
        size_t split;
        {
            std::lock_guard<std::mutex> g(s_modem.lock);
            answer = s_modem.answer;
            hang_up = s_modem.hang_up;
            two = s_modem.two_writes;
            split = s_modem.split;
        }
        char request[32];
        if (!hang_up && recv(fd, request, sizeof request, 0) > 0) {
            if (two && split < answer.size()) {
                send_all(fd, answer.data(), split);
                send_all(fd, answer.data() + split, answer.size() - split);
            } else {
                send_all(fd, answer.data(), answer.size());
            }
        }
        close(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal(SIGPIPE, SIG_IGN);
    std::string path = fuzz_host(std::string(SIM_CHANNEL_DEVICE) + "13");
    unlink(path.c_str());
    s_modem.listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "fuzz: root path too long for a socket: %s\n", path.c_str());
        exit(1);
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (bind(s_modem.listen_fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(s_modem.listen_fd, 4) != 0) {
        perror("fuzz: modem channel");
        exit(1);
    }
    std::thread(modem_loop).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    uint8_t how = in.byte();
    uint8_t split = in.byte();
    size_t got = 0;
    const uint8_t *answer = in.take(in.remaining() < 256 ? in.remaining() : 256, &got);
    {
        std::lock_guard<std::mutex> g(s_modem.lock);
        s_modem.answer.assign(reinterpret_cast<const char *>(answer), got);
        s_modem.hang_up = how & 1;
        s_modem.two_writes = how & 2;
        s_modem.split = split;
    }
    int ret = simCheck(0);
    if (ret > 0 || ret < -5) abort();
    return 0;
}
