// What the station server's tests share: `station serve` as the program, on a socket of its
// own in a fresh folder, asked through its socket as the `station` commands ask it; and a
// look at its state until it shows what a test waits for.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <glob.h>
#include <sstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/core/sim_files.h"
#include "station/server/server_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

// The files that match a shell pattern, sorted.
inline std::vector<std::string> files_matching(const std::string &pattern) {
    std::vector<std::string> out;
    glob_t g;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++) out.push_back(g.gl_pathv[i]);
    globfree(&g);
    return out;
}

inline std::string file_text(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class ServerProcess {
  public:
    // `args` follow "station serve" (`options`, the station's own, come before it); the
    // socket and the results folder are the test's own.
    explicit ServerProcess(const std::vector<std::string> &args,
                           const std::vector<std::string> &options = {}) {
        char dir[] = "/tmp/station-serve-test-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        socket_ = dir_ + "/station.sock";
        std::vector<std::string> argv = {STATION_BIN};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string &a : {std::string("serve"), std::string("--socket"), socket_,
                                     std::string("--results"), dir_ + "/runs"})
            argv.push_back(a);
        argv.insert(argv.end(), args.begin(), args.end());
        // The test's own root is no handset of the server's.
        process_.reset(new ChildProcess(argv, {"HANDSET_ROOT="}));
        listening_ = wait_until(
                         [this] {
                             nlohmann::json reply;
                             return call({{"op", "status"}}, &reply) == 0 || !process_->running();
                         },
                         10000) &&
                     process_->running();
        EXPECT_TRUE(listening_) << process_->output() << process_->errors();
    }
    ~ServerProcess() {
        process_->stop(10000);
        if (sim_remove_tree(dir_) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    const std::string &socket() const { return socket_; }
    const std::string &dir() const { return dir_; }
    ChildProcess &process() { return *process_; }
    bool listening() const { return listening_; }

    // One request: 0 with the answer's last line, -1 when the server did not answer.
    int call(const nlohmann::json &request, nlohmann::json *reply) {
        bool absent;
        std::string error;
        return server_call(socket_, request, 10000, nullptr, reply, &absent, &error);
    }
    nlohmann::json status() {
        nlohmann::json reply;
        if (call({{"op", "status"}}, &reply) != 0) return nlohmann::json::object();
        return reply["status"];
    }
    // The tile of the handset at `root` (null when it is not served).
    nlohmann::json tile(const std::string &root) {
        nlohmann::json s = status();
        for (const auto &t : s["handsets"])
            if (t["root"] == root) return t;
        return nullptr;
    }
    // Waits until the server's state satisfies `pred`; false after timeout_ms.
    bool wait_status(const std::function<bool(const nlohmann::json &)> &pred,
                     int timeout_ms = 10000) {
        return wait_until([&] { return pred(status()); }, timeout_ms);
    }
    bool wait_state(const std::string &root, const std::string &state, int timeout_ms = 10000) {
        return wait_until(
            [&] {
                nlohmann::json t = tile(root);
                return t.is_object() && t["state"] == state;
            },
            timeout_ms);
    }
    // `station ARGS` as a client of this server.
    int client(const std::vector<std::string> &args, std::string *out, std::string *err = nullptr,
               int timeout_ms = 15000) {
        std::vector<std::string> argv = {STATION_BIN, "--server", socket_};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess c(argv);
        int status = c.wait(timeout_ms);
        *out = c.output();
        if (err) *err = c.errors();
        return status;
    }

  private:
    std::string dir_, socket_;
    std::unique_ptr<ChildProcess> process_;
    bool listening_ = false;
};
