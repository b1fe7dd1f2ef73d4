// The results files of a station server's runs: see run_archive.h.
#include "station/server/run_archive.h"

#include <cerrno>
#include <cstring>

#include "station/command_line.h"
#include "station/results.h"

namespace {

// A handset's answer (its serial number) or a folder name, as a part of a file name.
std::string file_part(const std::string &text) {
    // Bytes outside the plain set become '_' one for one, and so does a leading '.': "../a b"
    // gives "_._a_b". No '/' gets through, so the part cannot lead into another folder.
    std::string out;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || (c == '.' && !out.empty());
        out += plain ? c : '_';
        if (out.size() >= 40) break;
    }
    return out.empty() ? "handset" : out;
}

// Serial number first, then IMEI, then the last folder of the root: "/tmp/r1/" gives "r1". The
// root "/" leaves an empty text, which file_part() turns into "handset".
std::string handset_part(const RunRecord &run) {
    if (!run.handset.serial.empty()) return file_part(run.handset.serial);
    if (!run.handset.imei.empty()) return file_part(run.handset.imei);
    std::string root = run.root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return file_part(root.substr(root.rfind('/') + 1));
}

}  // namespace

int RunArchive::open(const std::string &dir, std::string *error) {
    // Set without lock_, so open() has to come before other threads use keep() or find().
    dir_ = dir;
    if (command_make_folders(dir) == 0) return 0;
    if (error) *error = "cannot make the results folder " + dir + ": " + strerror(errno);
    return -1;
}

int RunArchive::keep(const RunRecord &run, std::string *error) {
    // "2024-05-01T08:00:00Z" -> "20240501-080000"
    std::string stamp;
    for (char c : run.started)
        if (c >= '0' && c <= '9') stamp += c;
    if (stamp.size() >= 8) stamp.insert(8, "-");
    // Serial "SN 12" and a UUID starting "3f2a9c1e" give "20240501-080000-SN_12-3f2a9c1e"; the
    // UUID part keeps two runs of one second apart.
    const std::string base =
        stamp + "-" + handset_part(run) + "-" + file_part(run.uuid.substr(0, 8));
    const std::string path = dir_ + "/" + base;
    std::vector<RunRecord> one = {run};
    if (results_write_file(path + ".json", results_json_text(results_json(one)), error) != 0 ||
        results_write_file(path + ".xml", results_junit(one), error) != 0 ||
        results_write_file(path + ".csv", results_csv(one), error) != 0)
        return -1;
    // The run is entered only after all three files are written, so find() does not offer an
    // incomplete set. The writing itself stays outside the lock.
    std::lock_guard<std::mutex> hold(lock_);
    base_[run.uuid] = base;
    return 0;
}

bool RunArchive::find(const std::string &uuid, const std::string &kind, std::string *file,
                      std::string *name) const {
    // On false, *file and *name are left as they were.
    if (kind != "json" && kind != "xml" && kind != "csv") return false;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = base_.find(uuid);
    if (it == base_.end()) return false;
    *name = it->second + "." + kind;
    *file = dir_ + "/" + *name;
    return true;
}
