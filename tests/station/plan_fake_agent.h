// A scripted agent for the plan tests: it connects to the station's socket in the current
// handset root (HANDSET_ROOT, as a TempRoot sets it) or in the root it is given (for several
// handsets in one test), greets, and answers each frame with what the test's function says. It
// is there at once (the real agent takes a second or two to start), answers exactly as told,
// and can drop the link on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/socket_local.h"

struct FakeAnswer {
    int32_t result = 0;
    std::vector<uint8_t> bytes;
    bool drop = false;  // close the link instead of answering (then connect again)
    bool quit = false;  // close the link and never come back
    int delay_ms = 0;   // answer this late
};

class FakeAgent {
  public:
    // Gets the sub-command and the payload of each frame.
    using Script = std::function<FakeAnswer(uint8_t sub, const std::vector<uint8_t> &payload)>;

    explicit FakeAgent(Script script, const std::string &root = "")
        : script_(std::move(script)), root_(root), thread_([this] { run(); }) {}
    ~FakeAgent() {
        stop_ = true;
        thread_.join();
    }
    FakeAgent(const FakeAgent &) = delete;
    FakeAgent &operator=(const FakeAgent &) = delete;

    int frames() const { return frames_.load(); }
    int connections() const { return connections_.load(); }

  private:
    // The station's socket in the given root, without the environment.
    int connect_to_root() const {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = root_ + "/dev/socket/eng_autotst_sck";
        if (path.size() >= sizeof addr.sun_path) return -1;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void run() {
        while (!stop_) {
            int fd = root_.empty()
                         ? socket_local_client("eng_autotst_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                               SOCK_STREAM)
                         : connect_to_root();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            connections_++;
            // The station may close its end at any time: a failed greeting is no signal, and
            // the agent tries again.
            bool quit = send(fd, "ImAutotest", 10, MSG_NOSIGNAL) == 10 && serve(fd);
            close(fd);
            if (quit) return;
        }
    }
    // Serves one link; true when the agent is to end.
    bool serve(int fd) {
        uint8_t buf[2048];
        while (!stop_) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            if (n < 8) continue;
            frames_++;
            FakeAnswer a = script_(buf[7], std::vector<uint8_t>(buf + 8, buf + n));
            if (a.drop || a.quit) return a.quit;
            std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
            uint8_t len[4];
            uint32_t v = (uint32_t)a.result;
            for (int i = 0; i < 4; i++) len[i] = (uint8_t)(v >> (8 * i));
            if (send(fd, len, 4, MSG_NOSIGNAL) != 4) return false;
            if (!a.bytes.empty() &&
                send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL) != (ssize_t)a.bytes.size())
                return false;
        }
        return true;
    }

    Script script_;
    std::string root_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frames_{0}, connections_{0};
    std::thread thread_;
};
