// Serving a root: every FIFO under ROOT/dev is held open read-write, so events written before
// a program opens a device wait in it (as in a driver's buffer) instead of being refused, and
// each area's service runs. FIFOs that appear later (a driver whose module is loaded) are
// picked up by a rescan a few times a second. ROOT/sim/serve.pid names the serving process and
// is locked by it while it serves.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/core/log_rotation.h"
#include "sim/core/periodic_task.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"
#include "sim/sim_area.h"

namespace {

constexpr int kRescanMs = 200;  // also how often the log's size is looked at

struct HeldFifo {
    UniqueFd fd;
    ino_t inode;
};

}  // namespace

struct SimServer {
    std::string root;
    SimServeOptions options;
    nlohmann::json scenario;
    UniqueFd pid_fd;                  // ROOT/sim/serve.pid, locked while serving
    std::unique_ptr<SimContext> ctx;  // refers to `scenario`; lives until the server stops
    std::vector<std::pair<const SimArea *, void *>> services;

    std::map<std::string, HeldFifo> fifos;  // touched by the scanner only after start
    std::unique_ptr<SimPeriodicTask> scanner;
};

namespace {

void hold_fifos(SimServer *s, const std::string &dir, int depth) {
    if (depth > 8) return;
    UniqueDir d(opendir(dir.c_str()));
    if (!d.valid()) return;
    while (struct dirent *e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            hold_fifos(s, path, depth + 1);
            continue;
        }
        if (!S_ISFIFO(st.st_mode)) continue;
        auto it = s->fifos.find(path);
        if (it != s->fifos.end()) {
            if (it->second.inode == st.st_ino) continue;
            s->fifos.erase(it);  // the node was made anew
        }
        UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (fd.valid()) s->fifos[path] = HeldFifo{std::move(fd), st.st_ino};
    }
}

}  // namespace

SimServer *sim_serve_start(const std::string &root_arg, std::string *error) {
    return sim_serve_start(root_arg, SimServeOptions(), error);
}

SimServer *sim_serve_start(const std::string &root_arg, const SimServeOptions &options,
                           std::string *error) {
    auto s = std::make_unique<SimServer>();
    s->root = sim_absolute_root(root_arg);
    s->options = options;
    if (sim_load_root_scenario(s->root, &s->scenario, error) != 0) return nullptr;
    // Taking the pid file's lock first makes two servers of one root impossible.
    s->pid_fd.reset(open((s->root + "/sim/serve.pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!s->pid_fd.valid()) {
        sim_fail(error, "cannot write %s/sim/serve.pid: %s", s->root.c_str(), strerror(errno));
        return nullptr;
    }
    if (flock(s->pid_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        s->pid_fd.reset();
        sim_fail(error, "%s is already served (by process %d)", s->root.c_str(),
                 sim_running_server(s->root));
        return nullptr;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(s->pid_fd.get(), 0) != 0 ||
        write(s->pid_fd.get(), pid.data(), pid.size()) != (ssize_t)pid.size()) {
        sim_fail(error, "cannot write %s/sim/serve.pid: %s", s->root.c_str(), strerror(errno));
        return nullptr;
    }
    s->ctx.reset(new SimContext{s->root, s->scenario});
    hold_fifos(s.get(), s->root + "/dev", 0);

    size_t count = 0;
    const SimArea *const *areas = sim_areas(&count);
    for (size_t i = 0; i < count; i++) {
        if (!areas[i]->serve_start) continue;
        void *state = areas[i]->serve_start(*s->ctx);
        s->services.push_back({areas[i], state});
    }
    SimServer *raw = s.get();
    s->scanner = std::make_unique<SimPeriodicTask>(kRescanMs, [raw] {
        hold_fifos(raw, raw->root + "/dev", 0);
        sim_rotate_log_if_full(raw->root, raw->options.log_limit);
    });
    return s.release();
}

void sim_serve_stop(SimServer *s) {
    if (!s) return;
    s->scanner->stop();
    for (auto it = s->services.rbegin(); it != s->services.rend(); ++it)
        if (it->first->serve_stop) it->first->serve_stop(it->second);
    s->fifos.clear();
    unlink((s->root + "/sim/serve.pid").c_str());  // still ours: we hold its lock
    delete s;
}
