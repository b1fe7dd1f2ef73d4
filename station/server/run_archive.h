// The results files of a station server's runs: each finished run as JSON (its schema is
// station/results.schema.json), JUnit XML and CSV in the results folder, named by its time,
// its handset and its UUID, and found again by the UUID for the dashboard's downloads. A name
// never holds more of the handset's answer than letters, digits, '.', '-' and '_'.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "station/plan_runner.h"

class RunArchive {
  public:
    // The folder, made when missing. 0, or -1 with a message.
    int open(const std::string &dir, std::string *error);
    const std::string &dir() const { return dir_; }
    // Writes the run's three files. 0, or -1 with a message (what was written stays).
    int keep(const RunRecord &run, std::string *error);
    // The file of run `uuid` in the form `kind` ("json", "xml" or "csv"), and the name to
    // download it as; false when the session has no such run or form.
    bool find(const std::string &uuid, const std::string &kind, std::string *file,
              std::string *name) const;

  private:
    std::string dir_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> base_;  // uuid -> the files' name without its extension
};
