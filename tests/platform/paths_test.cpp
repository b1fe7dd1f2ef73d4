#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/paths.h"
#include "tests/support/temp_root.h"

TEST(Paths, ResolvesAbsoluteHandsetPathsInsideTheRoot) {
    TempRoot root{TempRoot::bare()};
    const std::string r = root.path();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/dev/input/event0", r + "/dev/input/event0"},
        {"/", r + "/"},
        {"relative/file", "relative/file"},
        {r + "/proc/version", r + "/proc/version"},  // already inside: unchanged
        {r + "x/proc", r + r + "x/proc"},            // a sibling folder is not the root
    };
    for (const auto &c : cases) EXPECT_EQ(handset_path(c.in), c.out) << c.in;
    EXPECT_EQ(handset_unresolve((r + "/data/x").c_str()), "/data/x");
    EXPECT_EQ(handset_unresolve("/elsewhere"), "/elsewhere");
}

TEST(Paths, HostBuildWithoutRootRefusesWithAHint) {
    unsetenv("HANDSET_ROOT");
    EXPECT_EQ(handset_root(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(handset_require_root("factorymenu"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("factorymenu: HANDSET_ROOT is not set", 0), 0u) << err;
    EXPECT_NE(err.find("`handset-sim init ROOT`"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    // Without a root nothing of the machine itself is reachable through a handset path.
    EXPECT_EQ(handset_path("/sim/audio/routing.log"), "");
    EXPECT_EQ(handset_mkdir("/sim", 0755), -1);
    EXPECT_EQ(handset_path("relative/file"), "relative/file");
}

TEST(Paths, OnlyAMarkedFolderIsAHandsetRoot) {
    TempRoot marked{TempRoot::bare()};
    TempRoot scratch{TempRoot::bare()};  // holds the folders of the cases
    const std::string base = scratch.path();
    scratch.write("/older/sim/scenario.json", "{}\n");  // a root of an earlier build
    scratch.write("/ordinary/notes.txt", "");
    scratch.write("/file", "");
    scratch.mkdirs("/empty");
    const std::string elsewhere = "make one in a new or empty folder with `handset-sim init ROOT`";
    const struct {
        std::string folder;
        bool root;
        std::string hint;  // the command the reason names
    } cases[] = {
        {marked.path(), true, ""},
        {base + "/older", true, ""},
        {base + "/missing", false, "`handset-sim init " + base + "/missing`"},
        {base + "/empty", false, elsewhere},
        {base + "/ordinary", false, elsewhere},
        {base + "/file", false, elsewhere},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(handset_check_root(c.folder.c_str(), &why), c.root ? 0 : -1) << c.folder;
        if (c.root) continue;
        EXPECT_EQ(why.rfind(c.folder + " is not a handset root; ", 0), 0u) << why;
        EXPECT_NE(why.find(c.hint), std::string::npos) << why;
    }
    setenv("HANDSET_ROOT", (base + "/ordinary").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(handset_require_root("station"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "station: " + base +
                  "/ordinary is not a handset root; make one in a new or empty "
                  "folder with `handset-sim init ROOT`\n");
}

TEST(Paths, FileHelpersWorkOnHandsetPaths) {
    TempRoot root{TempRoot::bare()};
    root.write("/sys/class/x/value", "41\n");
    char buf[8];
    EXPECT_EQ(handset_read_file("/sys/class/x/value", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "41\n");
    EXPECT_EQ(handset_write_file("/sys/class/x/value", "7"), 1);
    EXPECT_EQ(root.read("/sys/class/x/value"), "7");
    // Like sysfs, writing never creates a file that the hardware does not have.
    EXPECT_EQ(handset_write_file("/sys/class/x/missing", "1"), -1);
    EXPECT_EQ(handset_access("/sys/class/x/missing", F_OK), -1);

    ASSERT_EQ(symlink((root.path() + "/sys/class/x").c_str(), root.host("/sys/link").c_str()), 0);
    char target[64];
    EXPECT_GT(handset_readlink("/sys/link", target, sizeof target), 0);
    EXPECT_STREQ(target, "/sys/class/x");
    std::string real;
    EXPECT_EQ(handset_realpath("/sys/link/value", real), 0);
    EXPECT_EQ(real, "/sys/class/x/value");
}

// The file helpers open through handset_open, so a partition the root pretends to mount
// read-only refuses their writes as the kernel would (reads still go through), and the caller
// can tell a file it could not open from one whose read or write failed.
TEST(Paths, FileHelpersMeetTheRootsMountsAndTellOpenFromReadWrite) {
    TempRoot root{TempRoot::bare()};
    root.write("/ro/value", "5\n");
    root.write("/rw/value", "6\n");
    root.mkdirs("/rw/folder");
    root.write("/proc/mounts", "/dev/block/p1 /ro ext4 ro 0 0\n/dev/block/p2 /rw ext4 rw 0 0\n");
    const struct {
        const char *path;
        bool write;
        int result;
        bool opened;
        int error;  // errno when the result is -1
    } cases[] = {
        {"/ro/value", false, 2, true, 0},
        {"/ro/value", true, -1, false, EROFS},
        {"/rw/value", true, 1, true, 0},
        {"/rw/missing", false, -1, false, ENOENT},
        {"/rw/missing", true, -1, false, ENOENT},
        {"/rw/folder", false, -1, true, EISDIR},  // opened, but nothing to read
    };
    for (const auto &c : cases) {
        char buf[16];
        bool opened = !c.opened;
        errno = 0;
        int n = c.write ? handset_write_file(c.path, "9", 1, &opened)
                        : handset_read_file(c.path, buf, sizeof buf, &opened);
        int error = errno;
        EXPECT_EQ(n, c.result) << c.path << (c.write ? " written" : " read");
        EXPECT_EQ(opened, c.opened) << c.path;
        if (c.result < 0) {
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
    EXPECT_EQ(root.read("/ro/value"), "5\n");
    EXPECT_EQ(root.read("/rw/value"), "9");
}
