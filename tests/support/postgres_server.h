// A PostgreSQL server of a test's own: a fresh cluster in a temporary folder (initdb), served on
// a Unix socket in that folder only (no TCP port), stopped and removed when the object goes.
// Stopping and starting it again in the middle of a test is how a test takes a line's results
// store away and brings it back.
//
// The server's programs are Debian's (/usr/lib/postgresql/VERSION/bin). initdb refuses to run
// as root, so a test run by root runs the server as the user "nobody".
#pragma once

#include <string>

class PostgresServer {
  public:
    // Whether a server can be started here; false with the reason a test skips for.
    static bool available(std::string *why);

    PostgresServer();  // makes the cluster and starts it; ok() tells whether it did
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    // The libpq URL of a database of the server (as its superuser "station").
    std::string url(const std::string &database = "postgres") const;
    // Stops it (fast: open links are cut) and starts it again; false with error() set.
    bool stop();
    bool start();

  private:
    // Runs one of the server's programs as the server's user; false with its output in error_.
    bool run(const std::string &program, const std::string &args);

    std::string bin_, dir_;
    bool as_nobody_ = false;
    bool ok_ = false;
    std::string error_;
};
