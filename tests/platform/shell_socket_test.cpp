/*
 * Exercises the platform layer's shell, local socket, process and hardware module calls against a
 * throwaway root folder. Each test builds a bare TempRoot, which also exports HANDSET_ROOT to
 * child processes, and then checks two sides: what the call returned and what it left under the
 * root. The process tests fork real sleeping children, so that a signal sent by mistake shows up
 * as a child that waitpid can reap. Every such child is killed and reaped by the test that made
 * it, by way of proc_kill or a plain kill.
 */
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/hw_module.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/socket_local.h"
#include "tests/support/temp_root.h"

TEST(Shell, PathsAreResolvedAndRootToolsComeFirst) {
    TempRoot root{TempRoot::bare()};
    const std::string r = root.path();
    EXPECT_EQ(shell_resolve("chmod 777 /productinfo/engtest.db"),
              "chmod 777 " + r + "/productinfo/engtest.db");
    // A path is found after a redirection sign as well as after a space, so "cat</proc/v" is
    // rewritten although no blank precedes the slash.
    EXPECT_EQ(shell_resolve("echo 1 >/sys/a; cat</proc/v"),
              "echo 1 >" + r + "/sys/a; cat<" + r + "/proc/v");
    // The slash after "=" starts a path, but the one inside "a/b" does not, so a relative path
    // stays as it is.
    EXPECT_EQ(shell_resolve("x=/data/y a/b"), "x=" + r + "/data/y a/b");
    // A path already under the root must not get the prefix a second time.
    EXPECT_EQ(shell_resolve(("ls " + r + "/dev").c_str()), "ls " + r + "/dev");

    // The script prints the variable and its first argument, so one line of output proves three
    // things: the root's own insmod ran, it inherited HANDSET_ROOT, and its argument was rewritten
    // beforehand.
    root.write("/system/bin/insmod", "#!/bin/sh\necho stand-in \"$HANDSET_ROOT\" \"$1\"\n");
    chmod(root.host("/system/bin/insmod").c_str(), 0755);
    std::string out;
    int status = shell_capture("insmod /system/lib/modules/x.ko", out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "stand-in " + r + " " + r + "/system/lib/modules/x.ko\n");
    // The result is a wait status and not the exit code itself, hence the unpacking.
    EXPECT_EQ(WEXITSTATUS(shell_system("exit 3")), 3);
}

TEST(SocketLocal, AbstractNamesBecomeSocketFilesOfTheRoot) {
    TempRoot root{TempRoot::bare()};
    int srv =
        socket_local_server("eng_autotst_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    ASSERT_GE(srv, 0);
    struct stat st;
    // An abstract socket name normally has no file at all; here it has to appear under the root's
    // /dev/socket.
    ASSERT_EQ(stat(root.host("/dev/socket/eng_autotst_sck").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    int c = socket_local_client("eng_autotst_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    ASSERT_GE(c, 0);
    // One thread can do both ends because the connection made above already waits in the listening
    // socket's queue.
    int peer = accept(srv, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(c, "ImAutotest", 10), 10);
    char buf[16] = {};
    EXPECT_EQ(read(peer, buf, sizeof buf), 10);
    close(peer);
    close(c);
    close(srv);
    EXPECT_EQ(socket_local_client("absent", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM), -1);
}

TEST(Process, SignalsNeverLeaveTheRoot) {
    TempRoot root{TempRoot::bare()};
    // A process of the machine, not of this handset: it must survive.
    pid_t outsider = fork();
    if (outsider == 0) {
        unsetenv("HANDSET_ROOT");
        execlp("sleep", "sleep", "5", nullptr);
        _exit(1);
    }
    // Gives the child time to drop the variable and become sleep before the first proc_kill.
    usleep(50 * 1000);
    EXPECT_EQ(proc_kill(outsider, SIGKILL), -1);
    // With WNOHANG, 0 means the child still runs; its pid would mean it had ended.
    EXPECT_EQ(waitpid(outsider, nullptr, WNOHANG), 0) << "outsider was signalled";

    // The same pid as a simulated process of the root: recorded and gone, nothing real sent.
    root.write("/proc/" + std::to_string(outsider) + "/cmdline", "surfaceflinger");
    EXPECT_EQ(proc_kill(outsider, SIGKILL), 0);
    EXPECT_EQ(root.read("/sim/signals.log"), std::to_string(outsider) + " 9\n");
    EXPECT_NE(access(root.host("/proc/" + std::to_string(outsider)).c_str(), F_OK), 0);
    EXPECT_EQ(waitpid(outsider, nullptr, WNOHANG), 0);
    // The outsider is still alive here, so the test ends and reaps it itself with the real calls.
    kill(outsider, SIGKILL);
    waitpid(outsider, nullptr, 0);
}

// A sleeping child of this test that proc_kill knows nothing of until the test records it.
static pid_t start_sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("sleep", "sleep", "5", nullptr);
        // Reached only when exec fails; _exit keeps the forked copy from running on into the test
        // program's own cleanup.
        _exit(1);
    }
    return pid;
}

// The successful waitpid also reaps the child, so the pid must not be waited for again afterwards.
static bool ended(pid_t pid) {
    return wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; });
}

// Names starting with a dot are skipped, which covers "." and ".."; a folder that cannot be opened
// counts as 0 entries.
static size_t record_entries(const TempRoot &root) {
    size_t n = 0;
    if (DIR *d = opendir(root.host("/sim/processes").c_str())) {
        while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(Process, OnlyProcessesTheRootRecordedAreSignalled) {
    TempRoot root{TempRoot::bare()};
    // A process that names the root in its environment is not one of the root's for that.
    pid_t unrecorded = start_sleeper();
    EXPECT_EQ(proc_kill(unrecorded, SIGKILL), -1);
    EXPECT_EQ(waitpid(unrecorded, nullptr, WNOHANG), 0) << "an unrecorded process was signalled";

    ASSERT_EQ(proc_record(unrecorded), 0);
    EXPECT_EQ(proc_kill(unrecorded, SIGKILL), 0);
    EXPECT_TRUE(ended(unrecorded));
    proc_forget(unrecorded);
    EXPECT_EQ(record_entries(root), 0u) << "a reaped child leaves the record";

    // An entry whose holder has gone names a pid the machine may give to anyone.
    pid_t orphaned = start_sleeper();
    pid_t holder = fork();
    // The entry is made by a short-lived process that exits at once, and its exit status carries
    // the result of proc_record back to the test.
    if (holder == 0) _exit(proc_record(orphaned) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The entry is still there, so the refusal that follows comes from the holder being gone and
    // not from a missing record.
    EXPECT_EQ(record_entries(root), 1u);
    EXPECT_EQ(proc_kill(orphaned, SIGKILL), -1);
    EXPECT_EQ(waitpid(orphaned, nullptr, WNOHANG), 0) << "signalled through a stale entry";
    kill(orphaned, SIGKILL);
    waitpid(orphaned, nullptr, 0);
}

TEST(Process, AShellChildIsInTheRecordUntilItIsReaped) {
    TempRoot root{TempRoot::bare()};
    // "read line" blocks until the parent writes, so the child is certain to be alive when the
    // entries are counted.
    FILE *child = shell_popen("read line", "w");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(record_entries(root), 1u);
    fputs("done\n", child);
    shell_pclose(child);
    EXPECT_EQ(record_entries(root), 0u);
}

TEST(HwModule, MissingOrInvalidLibraries) {
    TempRoot root{TempRoot::bare()};
    const hw_module_t *module = nullptr;
    EXPECT_EQ(hw_get_module("gps", &module), -ENOENT);
    // The file now exists but cannot be loaded, which must give a different error from a missing
    // one and still leave the pointer null.
    root.write("/system/lib/hw/gps.default.so", "not a library");
    EXPECT_EQ(hw_get_module("gps", &module), -EINVAL);
    EXPECT_EQ(module, nullptr);
}
