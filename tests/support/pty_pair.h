// A pseudo terminal standing in for a modem behind a real tty: the test plays the modem on the
// master side, and the node of a root is linked to the slave, so the program under test opens
// a character device that answers isatty, as on a handset.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

class PtyPair {
  public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char *name = ptsname(master_);
        if (name) slave_name_ = name;
        // Held open by the test as well, like another user of the channel: the terminal and
        // what waits in it outlive the program's own opens and closes.
        if (!slave_name_.empty()) slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyPair() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }  // the test's own open of the terminal
    const std::string &slave_name() const { return slave_name_; }

    // Makes the handset node at `host_node` (a path on this machine) the terminal.
    bool link_at(const std::string &host_node) const {
        unlink(host_node.c_str());
        return symlink(slave_name_.c_str(), host_node.c_str()) == 0;
    }
    // What the program wrote, read on the master until it ends in `until` or nothing more comes
    // for `wait_ms`.
    std::string read_until(const std::string &until, int wait_ms) const {
        std::string got;
        while (got.size() < until.size() ||
               got.compare(got.size() - until.size(), until.size(), until) != 0) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) break;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        return got;
    }
    bool send(const std::string &bytes) const {
        return write(master_, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
};
