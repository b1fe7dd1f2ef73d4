// Every program of a host build refuses a folder that is not a handset root: pointed at an
// ordinary folder by mistake (the system's temporary folder, say) it must neither make folders
// there nor run its shell commands in it, and must not wait for a handset that is not there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sim/core/sim_files.h"
#include "tests/support/child_process.h"

namespace {

std::string tool(const char *name) {
    std::string dir = HANDSET_SIM_BIN;
    return dir.substr(0, dir.rfind('/')) + "/bin/" + name;
}

std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A folder of the machine that holds something of its own, as a temporary folder does.
class OrdinaryFolder {
  public:
    OrdinaryFolder() {
        char tmpl[] = "/tmp/ordinary-folder-XXXXXX";
        path_ = mkdtemp(tmpl);
        FILE *f = fopen((path_ + "/notes.txt").c_str(), "w");
        if (f) fclose(f);
    }
    ~OrdinaryFolder() { sim_remove_tree(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

TEST(RootRefusal, ProgramsRefuseAFolderThatIsNotAHandsetRootAndLeaveItAlone) {
    OrdinaryFolder ordinary;
    const std::string missing = ordinary.path() + "-missing";
    struct Program {
        std::vector<std::string> argv;  // ROOT stands for the folder of the case
        bool root_option;               // the folder goes in --root, not in HANDSET_ROOT
    } programs[] = {
        {{FACTORYMENU_BIN}, false},
        {{TESTAGENT_BIN}, false},
        {{STATION_BIN, "--root", "ROOT", "version"}, true},
        {{STATION_BIN, "plan", "/no-plan.json", "--root", "ROOT"}, true},
        {{STATION_BIN, "version"}, false},
        {{tool("insmod"), "/system/lib/modules/quorvinwl.ko"}, false},
        {{tool("rmmod"), "quorvinwl"}, false},
        {{tool("lsmod")}, false},
        {{tool("mount"), "-t", "vfat", "/dev/block/mmcblk0p1", "/sdcard"}, false},
        {{tool("umount"), "/sdcard"}, false},
        {{tool("tinymix")}, false},
        {{tool("tinyplay"), "/system/media/a.wav"}, false},
        {{tool("wpa_cli"), "-iwlan0", "-p/data/misc/wifi/sockets", "scan"}, false},
        {{tool("wpa_supplicant"), "-iwlan0", "-c/data/misc/wifi/wpa_supplicant.conf", "-B"}, false},
        {{tool("logcat"), "-v", "time", "-f", "/data/logcat.log"}, false},
    };
    for (const std::string &folder : {ordinary.path(), missing}) {
        for (const Program &p : programs) {
            if (p.argv[0].empty()) continue;  // a build without the station
            std::vector<std::string> argv = p.argv;
            for (auto &a : argv)
                if (a == "ROOT") a = folder;
            std::vector<std::string> env;
            if (!p.root_option) env.push_back("HANDSET_ROOT=" + folder);
            ChildProcess program(argv, env);
            std::string name = argv[0].substr(argv[0].rfind('/') + 1) + " in " + folder;
            EXPECT_EQ(program.wait(5000), 2) << name << ": " << program.errors();
            std::string err = program.errors();
            EXPECT_EQ(err.find('\n'), err.size() - 1) << name << ": one line: " << err;
            EXPECT_NE(err.find(folder + " is not a handset root"), std::string::npos) << err;
            EXPECT_NE(err.find("`handset-sim init "), std::string::npos) << err;
            EXPECT_EQ(program.output(), "") << name;
        }
    }
    EXPECT_EQ(entries(ordinary.path()), std::set<std::string>{"notes.txt"});
    struct stat st;
    EXPECT_NE(stat(missing.c_str(), &st), 0) << "the missing folder was made";
}

}  // namespace
