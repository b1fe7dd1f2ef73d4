// The verdict database when its file cannot take a write: read-only, corrupt, or on a file
// system that is full. The operator's verdict must stay in the item table (the report shows
// it), every failed write must be logged, nothing may crash, and a file that was fine before
// must still hold its old verdicts afterwards.
//
// Each fault runs in a child process of the test: a full file system is a file-size limit
// there (RLIMIT_FSIZE), and a read-only file is one the child, no longer root, may not write.
// The child logs to standard error, which the test reads.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "factorymenu/core/tables.h"
#include "tests/factorymenu/core_test_util.h"

namespace {

constexpr int kItem = ITEM_BCAMERA;  // any item; the fault is the file's, not the item's
constexpr int kNobody = 65534;

enum class Fault { ReadOnly, Corrupt, Full };

// What the child did, as its exit code.
enum ChildResult : int {
    CHILD_OK = 0,
    CHILD_STORED = 10,        // the write did not fail
    CHILD_NOT_IN_MEMORY = 11  // the verdict was lost from the table
};

// Runs the start-up load and one verdict in a child under `fault`. Returns the child's exit
// code (128 + signal when it died) and its log lines in *log.
int run_child(Fault fault, std::string *log) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 2);
        setenv("HANDSET_LOG_STDERR", "1", 1);
        if (fault == Fault::Full) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            struct rlimit lim = {1024, 1024};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (fault == Fault::ReadOnly && geteuid() == 0 &&
            (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        test_init();
        int stored = test_store_result(kItem, RESULT_PASS);
        if (stored != -1) _exit(CHILD_STORED);
        if (test_item_table[kItem].result != RESULT_PASS) _exit(CHILD_NOT_IN_MEMORY);
        _exit(CHILD_OK);
    }
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) log->append(buf, (size_t)n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a child of this process can become the unprivileged user, which a root test needs
// to meet a read-only file at all (root writes through any file mode).
bool can_drop_to_nobody() {
    pid_t pid = fork();
    if (pid == 0) _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

struct FaultCase {
    const char *name;
    Fault fault;
    const char *logged;  // the failure's log line
};

class FaultDbTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        ensure_productinfo(root);
        ASSERT_EQ(eng_sqlite_create(), 0);
        // An earlier fail of the item, which a failed write must not destroy.
        ASSERT_EQ(eng_sql_factorytest_set(test_item_table[kItem].key, RESULT_FAIL, kItem), 0);
    }
    TempRoot root;
};

TEST_P(FaultDbTest, VerdictsStayInMemoryAndEveryFailedWriteIsLogged) {
    const FaultCase &c = GetParam();
    if (c.fault == Fault::ReadOnly && geteuid() == 0 && !can_drop_to_nobody())
        GTEST_SKIP() << "run as root, and no process here may become user " << kNobody
                     << ": root writes a read-only file all the same";
    const std::string db = root.host(ENG_DB_PATH);
    if (c.fault == Fault::ReadOnly) {
        chmod(root.path().c_str(), 0711);  // the child may reach the file, not change it
        chmod(db.c_str(), 0444);
        chmod(root.host("/productinfo").c_str(), 0555);
    }
    if (c.fault == Fault::Corrupt)
        root.write(ENG_DB_PATH, "not a database at all" + std::string(4096, '#'));

    std::string log;
    EXPECT_EQ(run_child(c.fault, &log), CHILD_OK) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;

    chmod(root.host("/productinfo").c_str(), 0755);
    chmod(db.c_str(), 0644);
    if (c.fault != Fault::Corrupt) {
        EXPECT_EQ(eng_sql_factorytest_get(test_item_table[kItem].key), RESULT_FAIL)
            << "the file keeps what it held";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultDbTest,
    ::testing::Values(
        FaultCase{"read_only_file", Fault::ReadOnly, "eng_sql_factorytest_set: update table fail"},
        FaultCase{"full_file_system", Fault::Full, "eng_sql_factorytest_set: update table fail"},
        FaultCase{"corrupt_file", Fault::Corrupt, "eng_sql_factorytest_set: insert table fail"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

}  // namespace
