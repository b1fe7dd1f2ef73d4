// A scenario of a test's own: a JSON text in a temporary file (usually "extends" another
// scenario), removed when the object goes. TempRoot takes its path.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

class ScenarioFile {
  public:
    explicit ScenarioFile(const std::string &json) {
        const char *tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/scenario-XXXXXX";
        int fd = mkstemp(&name[0]);
        EXPECT_GE(fd, 0);
        path_ = name;
        EXPECT_EQ(write(fd, json.data(), json.size()), (ssize_t)json.size());
        close(fd);
    }
    ~ScenarioFile() { unlink(path_.c_str()); }
    ScenarioFile(const ScenarioFile &) = delete;
    ScenarioFile &operator=(const ScenarioFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};
