// What a host build's emulated drivers see of their nodes, and how they register their answers.
//
// An event stream that several programs (or threads) read at once, as evdev allows, is fanned
// out: when the node's sidecar folder has a "readers" folder, each dev_open makes a reader FIFO
// of its own there ("r-*", locked with flock while open) and the simulator writes every report
// into each live reader. The first reader takes over what was waiting in the node itself.
//
// ioctl on a node that is not a real character device is answered by an emulation registered
// for the request (see `DevIoctlEmulation`), from small text files beside the node under the
// root's "sim/dev/<node path>/", one value per file, read at every request unless the
// emulation says otherwise (the framebuffer's pan register is mapped once per open).
//
// A driver that is still busy is emulated too: while that folder's "open_fails" holds N > 0,
// dev_open of the node fails with EBUSY and counts N down by one.
#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "platform/device.h"

// The handset path a descriptor was opened with by dev_open ("" if unknown).
std::string dev_path_of(int fd);

// What an emulation keeps for one open of a node between requests (a mapped register, a
// bound read once); released when the descriptor is closed.
struct DevOpenState {
    virtual ~DevOpenState() = default;
};

// What an ioctl emulation sees of its node.
struct DevNode {
    int fd;
    std::string path;     // handset path, e.g. "/dev/graphics/fb0"
    std::string sidecar;  // handset path of the sidecar folder, e.g. "/sim/dev/graphics/fb0"
    std::shared_ptr<DevOpenState> state;  // what keep_state stored for this open, or null

    // Stores `state` with this open of the node; later requests on it see it in `state`.
    // Returns what is stored now (the existing state if another thread stored one first;
    // null when the descriptor was closed meanwhile).
    std::shared_ptr<DevOpenState> keep_state(std::unique_ptr<DevOpenState> state) const;

    // A sidecar value; `fallback` when the file is missing or not a number.
    long read_long(const char *name, long fallback) const;
    // The whole text of a sidecar file without its trailing newline; false when missing.
    bool read_text(const char *name, std::string &out) const;
    bool write_text(const char *name, const std::string &text) const;
    // Adds `line` and a newline to a sidecar file (made when missing), in one write, so that
    // the lines of concurrent requests never mix: the driver's record of what it was asked.
    void append_line(const char *name, const std::string &line) const;
    bool exists(const char *name) const;
};

// What a driver answers to a request it refuses: -1 with errno set to `err`.
inline int dev_fail(int err) {
    errno = err;
    return -1;
}

// Answers an ioctl as the driver would: 0 or more on success, -1 with errno set on failure.
// `arg` is the caller's pointer, or for value requests the value cast to a pointer.
typedef int (*DevIoctlHandler)(const DevNode &node, unsigned long request, void *arg);

// A request is matched when (request & mask) == this->request and the node's path starts with
// `path_prefix` (empty matches every node). Registered at start-up by DEV_IOCTL_EMULATIONS.
struct DevIoctlEmulation {
    unsigned long request;
    unsigned long mask;
    const char *path_prefix;
    DevIoctlHandler handler;
};

void dev_register_ioctl(const DevIoctlEmulation &emulation);

#define DEV_IOCTL_CONCAT2(a, b) a##b
#define DEV_IOCTL_CONCAT(a, b) DEV_IOCTL_CONCAT2(a, b)
// Registers emulations from a table at program start: DEV_IOCTL_EMULATIONS(table)
#define DEV_IOCTL_EMULATIONS(table)                                    \
    static const bool DEV_IOCTL_CONCAT(s_registered_, __LINE__) = [] { \
        for (const auto &e : table) dev_register_ioctl(e);             \
        return true;                                                   \
    }()

// Mask that ignores the size field of a request number (for EVIOCGNAME(len) and the like).
constexpr unsigned long DEV_IOC_IGNORE_SIZE = ~(0x3fffUL << 16);
// Mask that keeps only the type field (the driver's letter): every request of one driver.
constexpr unsigned long DEV_IOC_TYPE_ONLY = 0xffUL << 8;
