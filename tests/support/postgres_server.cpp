/*
 * Runs a throwaway PostgreSQL cluster by calling the server's own command-line programs through
 * the shell. The constructor checks that this is possible, makes a folder, hands it to "nobody"
 * when run by root, then runs initdb and start() in that order. Each of these steps leaves its
 * reason in error_ on failure, and ok_ turns true only if all succeed. The destructor stops the
 * server before it deletes the folder.
 */
#include "tests/support/postgres_server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The newest installed server's programs, or "".
std::string server_bin() {
    // glob sorts its matches by text, so the last one is taken: 16 after 15. Cutting at the last
    // slash leaves the bin folder.
    glob_t g;
    std::string found;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
        found = g.gl_pathv[g.gl_pathc - 1];
        found.resize(found.rfind('/'));
    }
    globfree(&g);
    return found;
}

std::string read_file(const std::string &file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

bool PostgresServer::available(std::string *why) {
    if (server_bin().empty()) {
        *why =
            "PostgreSQL's server programs are not installed (/usr/lib/postgresql/*/bin/initdb; "
            "scripts/install-deps installs them)";
        return false;
    }
    if (geteuid() == 0 && !getpwnam("nobody")) {
        *why = "initdb refuses to run as root, and there is no user \"nobody\" to run it as";
        return false;
    }
    return true;
}

PostgresServer::PostgresServer() {
    if (!available(&error_)) return;
    bin_ = server_bin();
    as_nobody_ = geteuid() == 0;
    // A short folder: the socket's path must fit a Unix socket address.
    char pattern[] = "/tmp/pg-test-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    // Programs under test may run in a user namespace where "nobody" is not mapped: they must be
    // able to reach the socket without owning its folder.
    chmod(dir_.c_str(), 0755);
    if (as_nobody_) {
        struct passwd *pw = getpwnam("nobody");
        // Must come before initdb, which creates the data folder inside this one as "nobody".
        if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = "cannot give " + dir_ + " to nobody";
            return;
        }
    }
    ok_ = run("initdb", "-D " + dir_ + "/data -U station -A trust -E UTF8 --no-sync") && start();
}

PostgresServer::~PostgresServer() {
    // An empty dir_ means no folder was made, so there is nothing to stop or remove.
    if (!dir_.empty()) {
        if (ok_) stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string PostgresServer::url(const std::string &database) const {
    // The part before the slash names no host; libpq takes a host parameter that begins with a
    // slash as the folder of a Unix socket.
    return "postgresql://station@/" + database + "?host=" + dir_;
}

bool PostgresServer::start() {
    // No TCP, the socket in the test's folder, nothing synced: a server for seconds.
    return run("pg_ctl", "-D " + dir_ + "/data -l " + dir_ + "/log -w -t 60 -o \"-k " + dir_ +
                             " -c listen_addresses='' -c fsync=off\" start");
}

bool PostgresServer::stop() {
    return run("pg_ctl", "-D " + dir_ + "/data -m fast -w -t 60 stop");
}

bool PostgresServer::run(const std::string &program, const std::string &args) {
    std::string out = dir_ + "/" + program + ".out";
    std::string user;
    if (as_nobody_) {
        struct passwd *pw = getpwnam("nobody");
        user = "setpriv --reuid=" + std::to_string(pw->pw_uid) +
               " --regid=" + std::to_string(pw->pw_gid) + " --clear-groups ";
    }
    // The redirection belongs to the calling shell, outside setpriv, so the output file is opened
    // with the test's own rights.
    std::string command =
        user + "env LC_ALL=C " + bin_ + "/" + program + " " + args + " >" + out + " 2>&1";
    if (system(command.c_str()) == 0) return true;
    // The log does not exist until pg_ctl has started a server; read_file then gives an empty
    // string, and the message holds the program's output alone.
    error_ = program + " failed: " + read_file(out) + read_file(dir_ + "/log");
    return false;
}
