// Legacy Wi-Fi control, shared by both builds: see wifi_legacy.h. Who runs the supplicant service
// (init on a handset, the host build itself in a root) is the backend's.
#include "platform/wifi_legacy.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/kernel_module.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"
#include "platform/unique_fd.h"

// Loads and unloads the Wi-Fi driver module, starts and stops the supplicant service, and talks to
// the supplicant over Unix datagram sockets. Each WifiCtrl is one such socket, which
// wifi_ctrl_open binds and connects and wifi_ctrl_close frees. The shared connection holds two of
// them, one for commands and their replies and one attached for events, so that a thread blocked
// in wifi_wait_for_event does not hold up wifi_command. Closing it wakes the waiting threads
// through an eventfd and frees the sockets only after the last has left.
struct WifiCtrl {
    int fd;
    std::string local;  // host path of our own socket file ("" for an abstract name)
};

namespace {

const char kTag[] = "wifi";
const char kCtrlPath[] = WIFI_CTRL_DIR "/" WIFI_INTERFACE;
const char kIfPrefix[] = "IFNAME=" WIFI_INTERFACE " ";
const int kReplyTimeoutMs = 2000;
const int kStartTimeoutMs = 3000;
// Spent up to twice by wifi_stop_supplicant: on the socket file going away, then on the service
// stopping.
const int kStopTimeoutMs = 1000;

// Numbers the local socket names, as one process holds several connections at once (the shared
// connection alone has two).
std::atomic<int> s_ctrl_counter{0};

// The shared connection of wifi_connect_to_supplicant. Lock order: command, then state.
struct Connection {
    std::mutex command;  // one exchange at a time on `ctrl`
    std::mutex state;    // the fields below
    std::condition_variable waiter_left;
    // Set and cleared together with `monitor` and `exit_fd`, with both locks held; null means not
    // connected.
    WifiCtrl *ctrl = nullptr;
    WifiCtrl *monitor = nullptr;
    int exit_fd = -1;  // becomes readable when the connection is being closed
    int waiters = 0;   // threads inside wifi_wait_for_event
};
Connection s_conn;

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since)
        .count();
}

// The supplicant reads its working configuration from /data; the first start copies the
// system's template there, as the platform's own start does.
int ensure_config_file() {
    // A configuration that can be read is never overwritten, so what was saved in it survives
    // later starts.
    if (handset_access(WIFI_SUPPLICANT_CONFIG, R_OK) == 0) return 0;
    handset_mkdirs("/data/misc/wifi");
    std::string text;
    if (FILE *in = handset_fopen(WIFI_SUPPLICANT_CONFIG_TEMPLATE, "r")) {
        char buf[1024];
        for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
        fclose(in);
    } else {
        // Without a template, the least that works here: the control folder must be the one in
        // which wifi_ctrl_open looks for the supplicant's socket.
        text = "ctrl_interface=" WIFI_CTRL_DIR "\nupdate_config=1\n";
    }
    FILE *out = handset_fopen(WIFI_SUPPLICANT_CONFIG, "w");
    if (!out) {
        android_log_print(ANDROID_LOG_ERROR, kTag, "Cannot create \"%s\": %s",
                          WIFI_SUPPLICANT_CONFIG, strerror(errno));
        return -1;
    }
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
    return 0;
}

// Strips the "<N>" level of an event and the interface prefix, and puts our prefix in front.
std::string event_text(const char *raw) {
    // "IFNAME=wlan0 <3>CTRL-EVENT-CONNECTED" loses its text up to the space, then "<3>", and comes
    // out as our prefix and "CTRL-EVENT-CONNECTED". The result is never empty, which
    // wifi_wait_for_event relies on to end its loop.
    const char *p = raw;
    if (!strncmp(p, "IFNAME=", 7)) {
        const char *sp = strchr(p, ' ');
        p = sp ? sp + 1 : p + strlen(p);
    }
    if (*p == '<') {
        const char *close = strchr(p, '>');
        if (close) p = close + 1;
    }
    return std::string(kIfPrefix) + p;
}

}  // namespace

// Probes over a connection of its own, so it works whether or not the shared one is open. A
// supplicant that is there but silent costs the caller 500 ms.
bool wifi_supplicant_answers() {
    WifiCtrl *ctrl = wifi_ctrl_open(kCtrlPath);
    if (!ctrl) return false;
    char reply[16];
    size_t len = sizeof reply - 1;
    bool alive = wifi_ctrl_request(ctrl, "PING", reply, &len, 500) == 0 && len >= 4 &&
                 !strncmp(reply, "PONG", 4);
    wifi_ctrl_close(ctrl);
    return alive;
}

// ---- control interface ----

int wifi_ctrl_address(const char *host_path, struct sockaddr_un *addr, int *dir_fd) {
    *dir_fd = -1;
    // Clearing the whole address also supplies the NUL after the path copied below.
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t len = strlen(host_path);
    // On Linux sun_path holds 108 bytes, so a path of 107 characters still fits with its NUL; one
    // of 108 takes the way through the descriptor.
    if (len < sizeof addr->sun_path) {
        memcpy(addr->sun_path, host_path, len);
        return (int)(offsetof(struct sockaddr_un, sun_path) + len + 1);
    }
    // Deep roots make long paths; the folder's descriptor keeps the address short.
    std::string path = host_path;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The address then reads like "/proc/self/fd/7/name" and leads to the folder only while this
    // descriptor is open. The caller gets it in *dir_fd and must keep it until connect or its like
    // is done, then close it.
    UniqueFd fd(open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    int n = snprintf(addr->sun_path, sizeof addr->sun_path, "/proc/self/fd/%d/%s", fd.get(),
                     path.c_str() + slash + 1);
    if (n < 0 || (size_t)n >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    *dir_fd = fd.release();
    return (int)(offsetof(struct sockaddr_un, sun_path) + (size_t)n + 1);
}

WifiCtrl *wifi_ctrl_open(const char *ctrl_path) {
    std::string peer = handset_path(ctrl_path);
    std::string dir = peer.substr(0, peer.rfind('/'));
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return nullptr;
    char name[64];
    // The first connection of process 812 is named "/wpa_ctrl_812-1", in the supplicant's own
    // socket folder.
    snprintf(name, sizeof name, "/wpa_ctrl_%d-%d", (int)getpid(), ++s_ctrl_counter);
    std::string local = dir + name;
    // A file left by an earlier process with the same pid would make the bind fail.
    unlink(local.c_str());

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    int rc;
    if (local.size() < sizeof addr.sun_path) {
        memcpy(addr.sun_path, local.data(), local.size());
        rc = bind(fd.get(), (struct sockaddr *)&addr, sizeof addr);
    } else {
        // The supplicant answers to the address we send from, so it must be one it can
        // reach: for a folder too deep for a socket path, a kernel-chosen abstract name.
        local.clear();
        rc = bind(fd.get(), (struct sockaddr *)&addr, sizeof(sa_family_t));
    }
    if (rc == 0) {
        int dir_fd;
        int len = wifi_ctrl_address(peer.c_str(), &addr, &dir_fd);
        UniqueFd dir(dir_fd);  // needed only until the connect
        // Connecting a datagram socket fixes its peer, so plain send and recv suffice later. It
        // also fails when nobody is bound to the peer's path, which is how a supplicant that is
        // not running shows itself.
        rc = len < 0 ? -1 : connect(fd.get(), (struct sockaddr *)&addr, (socklen_t)len);
        if (rc != 0 && !local.empty()) {
            // The caller should read why the connect failed, not what unlink left in errno.
            int saved = errno;
            unlink(local.c_str());
            errno = saved;
        }
    }
    if (rc != 0) return nullptr;
    // From here the WifiCtrl owns the descriptor and the socket file; wifi_ctrl_close gives both
    // back.
    return new WifiCtrl{fd.release(), local};
}

void wifi_ctrl_close(WifiCtrl *ctrl) {
    if (!ctrl) return;
    close(ctrl->fd);
    if (!ctrl->local.empty()) unlink(ctrl->local.c_str());
    delete ctrl;
}

int wifi_ctrl_fd(const WifiCtrl *ctrl) {
    return ctrl ? ctrl->fd : -1;
}

// `*len` is the room in `buf` on entry and the size of the datagram on return. No NUL is added, so
// a caller that wants a string must leave a byte for it. Blocks until something arrives.
int wifi_ctrl_recv(WifiCtrl *ctrl, char *buf, size_t *len) {
    if (!ctrl || !buf || !len) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do n = recv(ctrl->fd, buf, *len, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    *len = (size_t)n;
    return 0;
}

int wifi_ctrl_request(WifiCtrl *ctrl, const char *command, char *reply, size_t *reply_len,
                      int timeout_ms) {
    if (!ctrl || !command || !reply || !reply_len) {
        errno = EINVAL;
        return -1;
    }
    ssize_t sent;
    do sent = send(ctrl->fd, command, strlen(command), 0);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) return -1;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The limit covers the whole exchange, not each wait: with 2000 ms given and an event
        // skipped after 300, the next poll gets 1700. Once nothing is left, it times out without
        // polling.
        long left = timeout_ms - elapsed_ms(start);
        struct pollfd pfd = {ctrl->fd, POLLIN, 0};
        int rc = left > 0 ? poll(&pfd, 1, (int)left) : 0;
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Taken afresh on each round, since wifi_ctrl_recv overwrites it with the size of the
        // event just skipped.
        size_t len = *reply_len;
        if (wifi_ctrl_recv(ctrl, reply, &len) != 0) return -1;
        // An event that reached this connection is not the reply.
        if (len > 0 && reply[0] == '<') continue;
        *reply_len = len;
        return 0;
    }
}

// Asks the supplicant to send its events to this socket. Only the monitor socket of the shared
// connection is attached; on the command socket events would mix with the replies.
int wifi_ctrl_attach(WifiCtrl *ctrl) {
    char reply[16];
    size_t len = sizeof reply;
    if (wifi_ctrl_request(ctrl, "ATTACH", reply, &len, kReplyTimeoutMs) != 0) return -1;
    if (len < 2 || strncmp(reply, "OK", 2) != 0) {
        errno = EPROTO;
        return -1;
    }
    return 0;
}

// ---- driver ----

int is_wifi_driver_loaded() {
    // The property alone is not enough: the driver counts as loaded only when the property says
    // "ok" and the module is really in the kernel.
    char value[PROPERTY_VALUE_MAX];
    if (property_get(WIFI_DRIVER_PROP_NAME, value, nullptr) <= 0 || strcmp(value, "ok") != 0)
        return 0;
    if (!kmod_is_loaded(WIFI_DRIVER_MODULE_NAME)) {
        // Someone removed the module behind our back: the status is stale.
        property_set(WIFI_DRIVER_PROP_NAME, "unloaded");
        return 0;
    }
    return 1;
}

int wifi_load_driver() {
    if (is_wifi_driver_loaded()) return 0;
    unsigned int size = 0;
    void *image = load_file(WIFI_DRIVER_MODULE_PATH, &size);
    if (!image) {
        android_log_print(ANDROID_LOG_ERROR, kTag, "Cannot read %s: %s", WIFI_DRIVER_MODULE_PATH,
                          strerror(errno));
        return -1;
    }
    int rc = kmod_init_module(image, size, "");
    // Kept before free, which may change errno.
    int saved = errno;
    free(image);
    // EEXIST means the module is in the kernel although the property did not say so; the load then
    // counts as done and the property is put right.
    if (rc != 0 && saved != EEXIST) {
        android_log_print(ANDROID_LOG_ERROR, kTag, "init_module(%s) failed: %s",
                          WIFI_DRIVER_MODULE_NAME, strerror(saved));
        property_set(WIFI_DRIVER_PROP_NAME, "failed");
        return -1;
    }
    property_set(WIFI_DRIVER_PROP_NAME, "ok");
    return 0;
}

int wifi_unload_driver() {
    // The property changes only after the removal worked, so a refused one leaves the driver
    // reported as loaded.
    if (kmod_delete_module(WIFI_DRIVER_MODULE_NAME, O_NONBLOCK | O_EXCL) != 0) return -1;
    property_set(WIFI_DRIVER_PROP_NAME, "unloaded");
    return 0;
}

// ---- supplicant service ----

int wifi_start_supplicant(int p2p_supported) {
    (void)p2p_supported;  // this handset has no peer-to-peer supplicant
    // A supplicant that already answers is kept, and its configuration and folder are not touched.
    if (wifi_supplicant_answers()) {
        property_set("ctl.start", WIFI_SUPPLICANT_SERVICE);
        return 0;
    }
    if (ensure_config_file() != 0) return -1;
    handset_mkdirs(WIFI_CTRL_DIR);
    property_set("ctl.start", WIFI_SUPPLICANT_SERVICE);
    if (wifi_supplicant_service_started(kStartTimeoutMs) != 0) return -1;
    // A started service may not have its socket yet, so it is asked until it answers. This wait
    // has its own limit, apart from the one above, and can overrun it by a last probe of up to 500
    // ms.
    auto start = std::chrono::steady_clock::now();
    while (!wifi_supplicant_answers()) {
        if (elapsed_ms(start) > kStartTimeoutMs) {
            android_log_print(ANDROID_LOG_ERROR, kTag, "Supplicant does not answer");
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

int wifi_stop_supplicant(int p2p_supported) {
    (void)p2p_supported;
    std::string socket_file = handset_path(kCtrlPath);
    if (WifiCtrl *ctrl = wifi_ctrl_open(kCtrlPath)) {
        char reply[16];
        size_t len = sizeof reply;
        // The outcome is not checked: the socket file going away tells that the supplicant obeyed,
        // and the service is stopped below in either case.
        wifi_ctrl_request(ctrl, "TERMINATE", reply, &len, 1000);
        wifi_ctrl_close(ctrl);
        auto start = std::chrono::steady_clock::now();
        while (access(socket_file.c_str(), F_OK) == 0 && elapsed_ms(start) < kStopTimeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wifi_supplicant_service_ending();
    property_set("ctl.stop", WIFI_SUPPLICANT_SERVICE);
    return wifi_supplicant_service_stopped(kStopTimeoutMs);
}

// ---- the shared connection ----

int wifi_connect_to_supplicant() {
    // Both locks, in the order set at Connection, keep two threads from opening the connection
    // twice and a command from seeing half of it.
    std::lock_guard<std::mutex> command(s_conn.command);
    std::lock_guard<std::mutex> state(s_conn.state);
    if (s_conn.ctrl) return 0;
    WifiCtrl *ctrl = wifi_ctrl_open(kCtrlPath);
    // Each step runs only if the one before it worked, so errno still tells of the first failure
    // when it is saved below.
    WifiCtrl *monitor = ctrl ? wifi_ctrl_open(kCtrlPath) : nullptr;
    int exit_fd = monitor ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (!ctrl || !monitor || exit_fd < 0 || wifi_ctrl_attach(monitor) != 0) {
        int saved = errno;
        wifi_ctrl_close(ctrl);
        wifi_ctrl_close(monitor);
        if (exit_fd >= 0) close(exit_fd);
        android_log_print(ANDROID_LOG_ERROR, kTag,
                          "Unable to open connection to supplicant on "
                          "\"%s\": %s",
                          kCtrlPath, strerror(saved));
        errno = saved;
        return -1;
    }
    s_conn.ctrl = ctrl;
    s_conn.monitor = monitor;
    s_conn.exit_fd = exit_fd;
    return 0;
}

void wifi_close_supplicant_connection() {
    std::lock_guard<std::mutex> command(s_conn.command);
    std::unique_lock<std::mutex> state(s_conn.state);
    if (!s_conn.ctrl) return;
    uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable: one write wakes every waiting thread, and
    // also one that enters while the close is under way.
    ssize_t n = write(s_conn.exit_fd, &one, sizeof one);
    (void)n;
    // The wait lets go of the state lock, which the leaving threads need to count themselves out.
    // The command lock stays held, so no command or new connection can come in between.
    s_conn.waiter_left.wait(state, [] { return s_conn.waiters == 0; });
    wifi_ctrl_close(s_conn.ctrl);
    wifi_ctrl_close(s_conn.monitor);
    close(s_conn.exit_fd);
    s_conn.ctrl = s_conn.monitor = nullptr;
    s_conn.exit_fd = -1;
}

int wifi_wait_for_event(char *buf, size_t buflen) {
    if (!buf || buflen == 0) return 0;
    std::string text;
    int monitor_fd, exit_fd;
    {
        std::lock_guard<std::mutex> state(s_conn.state);
        if (!s_conn.monitor) {
            // Having no connection is reported as an event, not an error, so a caller's event loop
            // ends the same way as when the connection closes under it.
            text = event_text("CTRL-EVENT-TERMINATING - connection closed");
            snprintf(buf, buflen, "%s", text.c_str());
            return (int)strlen(buf);
        }
        // Counted under the same lock that guards the descriptors: from here until the count
        // drops, wifi_close_supplicant_connection will not close them, so the copies can be used
        // unlocked.
        s_conn.waiters++;
        monitor_fd = wifi_ctrl_fd(s_conn.monitor);
        exit_fd = s_conn.exit_fd;
    }
    std::string socket_file = handset_path(kCtrlPath);
    while (text.empty()) {
        struct pollfd pfd[2] = {{monitor_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
        // Wakes twice a second even when idle, to look whether the socket file is still there.
        int rc = poll(pfd, 2, 500);
        if (rc < 0 && errno == EINTR) continue;
        // Looked at before the monitor socket, so closing wins over an event that is ready at the
        // same moment.
        if (rc < 0 || (pfd[1].revents & POLLIN)) {
            text = event_text("CTRL-EVENT-TERMINATING - connection closed");
        } else if (rc == 0) {
            // A datagram peer that dies says nothing; its socket file going away does.
            if (access(socket_file.c_str(), F_OK) != 0)
                text = event_text("CTRL-EVENT-TERMINATING - connection closed");
        } else if (pfd[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char raw[4096];
            // One byte is kept back for the NUL that event_text needs.
            ssize_t n = recv(monitor_fd, raw, sizeof raw - 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                text = event_text("CTRL-EVENT-TERMINATING - recv error");
            } else {
                raw[n] = '\0';
                while (n > 0 && raw[n - 1] == '\n') raw[--n] = '\0';
                text = event_text(raw);
            }
        }
    }
    {
        std::lock_guard<std::mutex> state(s_conn.state);
        s_conn.waiters--;
        s_conn.waiter_left.notify_all();
    }
    // Only the local text is used from here on, as the connection may already be freed. A text too
    // long for `buf` is cut: with a buflen of 16 at most 15 characters are stored, and the length
    // returned is that of the cut text.
    snprintf(buf, buflen, "%s", text.c_str());
    return (int)strlen(buf);
}

int wifi_command(const char *command, char *reply, size_t *reply_len) {
    // Held for the whole exchange, so that two threads cannot take each other's replies. The state
    // lock is held only to read the pointer, which leaves event waiters free to come and go
    // meanwhile.
    std::lock_guard<std::mutex> exchange(s_conn.command);
    WifiCtrl *ctrl;
    {
        std::lock_guard<std::mutex> state(s_conn.state);
        ctrl = s_conn.ctrl;
    }
    if (!ctrl) {
        errno = ENOTCONN;
        return -1;
    }
    // The connection cannot close meanwhile: closing takes the command lock first.
    return wifi_ctrl_request(ctrl, command, reply, reply_len, kReplyTimeoutMs);
}
