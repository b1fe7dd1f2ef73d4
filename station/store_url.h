// Where a line's results go: an embedded SQLite file ("results.db", "sqlite:///srv/line.db") or
// a PostgreSQL server that the stations of a line share ("postgresql://user@host/line", or any
// other connection URL that libpq reads: "postgres://...", "?host=/run/postgresql", ...).
//
// A password in the URL is never shown: messages, logs and records carry the masked form. A
// password is better kept out of the URL altogether (libpq reads ~/.pgpass, PGPASSFILE and
// PGPASSWORD), as a command line is visible to every user of the machine.
#pragma once

#include <string>
#include <vector>

enum StoreKind { STORE_SQLITE, STORE_POSTGRES };

struct StoreUrl {
    StoreKind kind = STORE_SQLITE;
    std::string target;                // the SQLite file, or what libpq is given
    std::string shown;                 // for people: the password masked
    std::vector<std::string> secrets;  // the password as the URL writes it, and decoded
};

// 0, or -1 with a message for an empty text or an unknown scheme.
int store_url_parse(const std::string &text, StoreUrl *url, std::string *error);
// The text with any password replaced by "***": the user:password@ of a URL, and a "password="
// parameter of its query.
std::string store_url_masked(const std::string &text);
// A message about the store with the URL's password taken out wherever it shows (a database
// library may quote a part of the URL it could not read).
std::string store_url_scrubbed(const StoreUrl &url, std::string message);
