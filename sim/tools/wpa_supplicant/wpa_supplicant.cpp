// The simulated handset's Wi-Fi supplicant: the program behind the "wpa_supplicant" service
// and the command of the same name.
//
//   wpa_supplicant -iwlan0 -Dnl80211 -c/data/misc/wifi/wpa_supplicant.conf [-O DIR] [-P FILE]
//                  [-B] [-d...]
//
// It serves the control interface as the handset's supplicant does (see
// platform/wifi_legacy.h): a datagram socket named after the interface in the control folder
// (-O, else the configuration's "ctrl_interface"), one text command per datagram, events to
// the connections that sent "ATTACH". A scan takes the scenario's time, then sends
// "CTRL-EVENT-SCAN-RESULTS" and "SCAN_RESULTS" lists the scenario's access points in the
// supplicant's own table form. "TERMINATE" (or SIGTERM) sends "CTRL-EVENT-TERMINATING" and
// ends it. -B goes to the background once the interface is up, so the caller can connect as
// soon as the command returns.
//
// The interface needs the Wi-Fi driver: without the driver module the supplicant fails as the
// real one does. Settings come from the root's "sim/wifi.json" (see wifi_defaults.h). The
// supplicant also ends when its socket file disappears (its root was removed), so no test
// leaves one behind.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/kernel_module.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wifi_legacy.h"
#include "sim/modules/sim_module.h"
#include "sim/tools/tool_support.h"
#include "sim/tools/wpa_supplicant/wifi_defaults.h"

// In a sanitizer build the leak checker runs when the parent of a background start leaves,
// with the daemon's state reachable only from the child, and its report would turn that
// successful start into a failure. This stand-in is simulation, not handset code: no check.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

namespace {

using Clock = std::chrono::steady_clock;

const char kTag[] = "wpa_supplicant";

volatile sig_atomic_t s_signal = 0;

struct Monitor {
    struct sockaddr_un addr;
    socklen_t len;
};

struct Supplicant {
    std::string ifname = WIFI_INTERFACE;
    std::string socket_file;  // host path
    std::string pid_file;     // host path, "" for none
    int fd = -1;
    std::vector<Monitor> monitors;
    bool scanning = false;
    Clock::time_point scan_done;
    int scans_done = 0;
    std::string results;  // the table of the last finished scan
    bool quit = false;
};

nlohmann::json settings() {
    return simmod::config("wifi", kWifiDefaults);
}

void on_signal(int sig) {
    s_signal = sig;
}

// The folder of the control interface named by the configuration's "ctrl_interface", which
// is a folder or "DIR=<folder> GROUP=<group>".
std::string ctrl_dir_of(const std::string &conf_file) {
    FILE *f = fopen(conf_file.c_str(), "r");
    if (!f) return "";
    char line[512];
    std::string dir;
    while (fgets(line, sizeof line, f)) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l.compare(0, 15, "ctrl_interface=") != 0) continue;
        std::string v = l.substr(15);
        if (v.compare(0, 4, "DIR=") == 0)
            v = v.substr(4, v.find(' ') == std::string::npos ? std::string::npos : v.find(' ') - 4);
        dir = v;
    }
    fclose(f);
    return (!dir.empty() && dir[0] == '/') ? handset_path(dir) : handset_path(WIFI_CTRL_DIR);
}

std::string table_of(const nlohmann::json &aps) {
    std::string text = "bssid / frequency / signal level / flags / ssid\n";
    if (!aps.is_array()) return text;
    for (const auto &ap : aps) {
        if (!ap.is_object()) continue;
        char line[256];
        snprintf(line, sizeof line, "%s\t%d\t%d\t%s\t%s\n", simmod::get(ap, "bssid", "").c_str(),
                 simmod::get(ap, "frequency", 2412), simmod::get(ap, "signal", -70),
                 simmod::get(ap, "flags", "[ESS]").c_str(), simmod::get(ap, "ssid", "").c_str());
        text += line;
    }
    return text;
}

void send_event(Supplicant &s, const char *event) {
    android_log_print(ANDROID_LOG_DEBUG, kTag, "%s: %s", s.ifname.c_str(), event);
    std::string text = std::string("<3>") + event;
    for (size_t i = 0; i < s.monitors.size();) {
        const Monitor &m = s.monitors[i];
        if (sendto(s.fd, text.data(), text.size(), MSG_DONTWAIT, (const struct sockaddr *)&m.addr,
                   m.len) < 0 &&
            errno != EAGAIN) {
            s.monitors.erase(s.monitors.begin() + (long)i);  // that client has gone
            continue;
        }
        i++;
    }
}

bool same_peer(const Monitor &m, const struct sockaddr_un &addr, socklen_t len) {
    return m.len == len && memcmp(&m.addr, &addr, len) == 0;
}

// The reply to one command; "" for none.
std::string handle(Supplicant &s, std::string cmd, const struct sockaddr_un &from,
                   socklen_t from_len) {
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    if (cmd.compare(0, 7, "IFNAME=") == 0) {
        size_t sp = cmd.find(' ');
        std::string name = cmd.substr(7, sp == std::string::npos ? std::string::npos : sp - 7);
        if (name != s.ifname) return "FAIL\n";
        cmd = sp == std::string::npos ? "" : cmd.substr(sp + 1);
    }
    if (cmd != "PING")
        android_log_print(ANDROID_LOG_DEBUG, kTag, "%s: Control interface command '%s'",
                          s.ifname.c_str(), cmd.c_str());
    nlohmann::json cfg = settings();
    if (cmd == "PING") return "PONG\n";
    if (cmd == "ATTACH") {
        for (const Monitor &m : s.monitors)
            if (same_peer(m, from, from_len)) return "OK\n";
        Monitor m;
        m.addr = from;
        m.len = from_len;
        s.monitors.push_back(m);
        return "OK\n";
    }
    if (cmd == "DETACH") {
        for (size_t i = 0; i < s.monitors.size(); i++) {
            if (same_peer(s.monitors[i], from, from_len)) {
                s.monitors.erase(s.monitors.begin() + (long)i);
                return "OK\n";
            }
        }
        return "FAIL\n";
    }
    if (cmd.compare(0, 6, "LEVEL ") == 0) return "OK\n";
    if (cmd == "INTERFACES") return s.ifname + "\n";
    if (cmd == "SCAN") {
        if (s.scanning) return "FAIL-BUSY\n";
        if (simmod::get(cfg, "scan_fails", false)) return "FAIL\n";
        s.scanning = true;
        s.scan_done = Clock::now() + std::chrono::milliseconds(simmod::get(cfg, "scan_ms", 150));
        send_event(s, "CTRL-EVENT-SCAN-STARTED ");
        return "OK\n";
    }
    if (cmd == "SCAN_RESULTS") return s.results;
    if (cmd == "STATUS")
        return std::string("wpa_state=") + (s.scanning ? "SCANNING" : "INACTIVE") +
               "\naddress=" + simmod::get(cfg, "address", "00:00:00:00:00:00") + "\n";
    if (cmd == "DRIVER SCAN-ACTIVE" || cmd == "DRIVER SCAN-PASSIVE") return "OK\n";
    if (cmd == "DRIVER MACADDR") return "Macaddr = " + simmod::get(cfg, "address", "") + "\n";
    if (cmd.compare(0, 7, "DRIVER ") == 0) return "FAIL\n";
    if (cmd == "TERMINATE") {
        if (!simmod::get(cfg, "ignore_terminate", false)) s.quit = true;
        return "OK\n";
    }
    return "UNKNOWN COMMAND\n";
}

void finish_scan(Supplicant &s) {
    nlohmann::json cfg = settings();
    bool empty = s.scans_done < simmod::get(cfg, "empty_scans", 0);
    s.scans_done++;
    s.scanning = false;
    s.results = table_of(empty ? nlohmann::json::array()
                               : simmod::get(cfg, "access_points", nlohmann::json::array()));
    if (!simmod::get(cfg, "lose_scan_event", false)) send_event(s, "CTRL-EVENT-SCAN-RESULTS ");
}

bool socket_still_ours(const Supplicant &s, ino_t ino) {
    struct stat st;
    return stat(s.socket_file.c_str(), &st) == 0 && st.st_ino == ino;
}

int serve(Supplicant &s) {
    struct stat st;
    ino_t ino = stat(s.socket_file.c_str(), &st) == 0 ? st.st_ino : 0;
    auto next_check = Clock::now();
    while (!s.quit && !s_signal) {
        int timeout = 250;
        if (s.scanning) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(s.scan_done - Clock::now());
            timeout = (int)std::max<long>(0, std::min<long>(timeout, left.count()));
        }
        struct pollfd pfd = {s.fd, POLLIN, 0};
        int rc = poll(&pfd, 1, timeout);
        if (rc < 0 && errno != EINTR) break;
        if (s.scanning && Clock::now() >= s.scan_done) finish_scan(s);
        if (Clock::now() >= next_check) {
            if (!socket_still_ours(s, ino)) return 0;  // the root went away: nobody to serve
            next_check = Clock::now() + std::chrono::milliseconds(500);
        }
        if (rc <= 0 || !(pfd.revents & POLLIN)) continue;
        char buf[4096];
        struct sockaddr_un from;
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(s.fd, buf, sizeof buf - 1, 0, (struct sockaddr *)&from, &from_len);
        if (n < 0) continue;
        std::string reply = handle(s, std::string(buf, (size_t)n), from, from_len);
        if (!reply.empty())
            sendto(s.fd, reply.data(), reply.size(), MSG_DONTWAIT, (struct sockaddr *)&from,
                   from_len);
    }
    send_event(s, "CTRL-EVENT-TERMINATING ");
    return 0;
}

// A live supplicant already serves this socket.
bool in_use(const std::string &socket_file) {
    WifiCtrl *ctrl = wifi_ctrl_open(handset_unresolve(socket_file.c_str()).c_str());
    if (!ctrl) return false;
    char reply[16];
    size_t len = sizeof reply;
    bool alive = wifi_ctrl_request(ctrl, "PING", reply, &len, 300) == 0;
    wifi_ctrl_close(ctrl);
    return alive;
}

int bind_control(Supplicant &s) {
    if (access(s.socket_file.c_str(), F_OK) == 0) {
        if (in_use(s.socket_file)) {
            fprintf(stderr, "ctrl_iface exists and seems to be in use - cannot override it\n");
            return -1;
        }
        unlink(s.socket_file.c_str());  // left by a supplicant that was killed
    }
    s.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    int dir_fd;
    int len = wifi_ctrl_address(s.socket_file.c_str(), &addr, &dir_fd);
    int rc = (s.fd < 0 || len < 0) ? -1 : bind(s.fd, (struct sockaddr *)&addr, (socklen_t)len);
    if (dir_fd >= 0) close(dir_fd);
    if (rc != 0) {
        fprintf(stderr, "ctrl_iface bind(PF_UNIX) failed: %s\n", strerror(errno));
        return -1;
    }
    chmod(s.socket_file.c_str(), 0770);
    return 0;
}

void write_pid_file(const std::string &file, pid_t pid) {
    if (file.empty()) return;
    if (FILE *f = fopen(file.c_str(), "w")) {
        fprintf(f, "%d\n", (int)pid);
        fclose(f);
    }
}

void usage() {
    fprintf(stderr,
            "usage: wpa_supplicant -i<ifname> -D<driver> -c<config file> [-O<ctrl dir>] "
            "[-P<pid file>] [-B] [-d]\n");
}

}  // namespace

int main(int argc, char **argv) {
    Supplicant s;
    std::string conf, ctrl_dir;
    bool background = false;
    int opt;
    while ((opt = getopt(argc, argv, "b:Bc:C:dD:g:hi:KLNo:O:p:P:qsuvW")) != -1) {
        switch (opt) {
            case 'i':
                s.ifname = optarg;
                break;
            case 'c':
                conf = optarg;
                break;
            case 'O':
                ctrl_dir = handset_path(optarg);
                break;
            case 'P':
                s.pid_file = handset_path(optarg);
                break;
            case 'B':
                background = true;
                break;
            case 'h':
                usage();
                return 0;
            case 'v':
                printf("wpa_supplicant (simulated)\n");
                return 0;
            default:
                break;  // driver, debug level and the rest change nothing here
        }
    }
    if (conf.empty()) {
        usage();
        return 255;
    }
    if (tool_require_root(kTag) != 0) return tool_exit_code;
    conf = handset_path(conf);
    if (access(conf.c_str(), R_OK) != 0) {
        fprintf(stderr, "Failed to read or parse configuration '%s'.\n", conf.c_str());
        return 255;
    }
    if (ctrl_dir.empty()) ctrl_dir = ctrl_dir_of(conf);
    if (!kmod_is_loaded(WIFI_DRIVER_MODULE_NAME) || simmod::get(settings(), "start_fails", false)) {
        fprintf(stderr, "Could not read interface %s flags: No such device\n", s.ifname.c_str());
        fprintf(stderr, "%s: Failed to initialize driver interface\n", s.ifname.c_str());
        android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Failed to initialize driver interface",
                          s.ifname.c_str());
        return 255;
    }
    s.socket_file = ctrl_dir + "/" + s.ifname;
    mkdir(ctrl_dir.c_str(), 0770);
    if (bind_control(s) != 0) return 255;
    s.results = table_of(nlohmann::json::array());

    if (background) {
        pid_t pid = fork();
        if (pid < 0) return 255;
        if (pid > 0) {
            write_pid_file(s.pid_file, pid);
            return 0;  // the interface is up: the caller may connect now
        }
        setsid();
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (null_fd > 2) close(null_fd);
        }
    } else {
        write_pid_file(s.pid_file, getpid());
    }
    // Whoever reads the pid file may stop a supplicant that ignores TERMINATE: it is a process
    // of the root for as long as it serves.
    proc_record(getpid());
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    android_log_print(ANDROID_LOG_INFO, kTag, "Successfully initialized wpa_supplicant");

    serve(s);
    close(s.fd);
    unlink(s.socket_file.c_str());
    if (!s.pid_file.empty()) unlink(s.pid_file.c_str());
    proc_forget(getpid());
    return 0;
}
