// factorymenu's AT exchange against a modem that answers anything: once the command has been
// sent, the answer arrives in pieces of any size over a socket, then the modem side closes.
// modem_send_at must end (no hang, no read past its buffers) and report a collected length
// that fits the caller's area; what it collected is then taken apart as the SIM test takes the
// card state of a slot.
//
// Input: byte 0 the size of the caller's answer area (its value modulo 80, in 8-byte steps)
// and the command (its value divided by 80, from the command set), then pieces, each a length
// byte and that many bytes of answer.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "factorymenu/modem/modem.h"
#include "fuzz/support/fuzz_root.h"

namespace {

const char *const kCommands[] = {"AT+EUICC?", "AT+CGMR", "AT", "AT+X"};

// The modem side: waits for the command's carriage return (the exchange drops whatever was
// there before it), then answers with the pieces, each its own write, so the reader may see
// it as its own read.
void answer(int fd, const std::vector<std::string> &pieces) {
    char c;
    while (read(fd, &c, 1) == 1 && c != '\r') {
    }
    for (const std::string &piece : pieces)
        if (write(fd, piece.data(), piece.size()) != (ssize_t)piece.size()) break;
    shutdown(fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal(SIGPIPE, SIG_IGN);
    fuzz_root();  // the log goes into a root, never to the machine's own folders
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    uint8_t head = in.byte();
    int area = 8 * (int)(head % 80);  // 0 to 632 bytes; the SIM test uses 512
    const char *cmd = kCommands[head / 80];

    std::vector<std::string> pieces;
    size_t total = 0;
    while (in.remaining() > 0 && total < 16384) {
        size_t got = 0;
        const uint8_t *piece = in.take(in.byte(), &got);
        if (got) pieces.emplace_back(reinterpret_cast<const char *>(piece), got);
        total += got;
    }

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    std::thread modem(answer, sv[1], std::cref(pieces));
    char rsp[640];
    memset(rsp, 0x5A, sizeof rsp);
    int len = modem_send_at(sv[0], cmd, area ? rsp : nullptr, area, 1);
    modem.join();
    if (len >= 0 && area > 0) {
        if (len > area - 1) abort();
        rsp[len] = '\0';
        char *cur = rsp;
        int state = -1, pin = -1, type = -1;
        if (at_skip_prefix(&cur) == 0) {
            at_next_int(&cur, &state);
            at_next_int(&cur, &pin);
            at_next_int(&cur, &type);
        }
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
