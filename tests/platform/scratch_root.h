// A bare handset root for platform tests: a temporary folder named by HANDSET_ROOT, holding
// the root's mark and only the folders a test asks for. The platform layer needs nothing more.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "platform/paths.h"

class ScratchRoot {
public:
    ScratchRoot() {
        char tmpl[] = "/tmp/platform-root-XXXXXX";
        path_ = mkdtemp(tmpl);
        handset_mark_root(path_.c_str());  // the stand-in tools run only in a marked root
        setenv("HANDSET_ROOT", path_.c_str(), 1);
    }
    ~ScratchRoot() {
        unsetenv("HANDSET_ROOT");
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    const std::string &path() const { return path_; }
    std::string host(const std::string &handset_path) const { return path_ + handset_path; }
    // Makes the folders of a handset path (mkdir -p).
    void mkdirs(const std::string &handset_dir) const {
        std::string p = path_;
        std::stringstream parts(handset_dir);
        for (std::string part; std::getline(parts, part, '/');) {
            if (part.empty()) continue;
            p += "/" + part;
            mkdir(p.c_str(), 0755);
        }
    }
    void write(const std::string &handset_path, const std::string &text) const {
        mkdirs(handset_path.substr(0, handset_path.rfind('/')));
        std::ofstream(host(handset_path), std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::string &handset_path) const {
        std::ifstream in(host(handset_path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
};
