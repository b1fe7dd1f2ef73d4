// The platform's property store lives in the root HANDSET_ROOT names; while an area builds a
// root or changes one of its properties, HANDSET_ROOT names that root.
#pragma once

#include <cstdlib>
#include <string>

class RootOverride {
  public:
    explicit RootOverride(const std::string &root) {
        const char *old = getenv("HANDSET_ROOT");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("HANDSET_ROOT", root.c_str(), 1);
    }
    ~RootOverride() {
        if (had_)
            setenv("HANDSET_ROOT", old_.c_str(), 1);
        else
            unsetenv("HANDSET_ROOT");
    }
    RootOverride(const RootOverride &) = delete;
    RootOverride &operator=(const RootOverride &) = delete;

  private:
    bool had_;
    std::string old_;
};
