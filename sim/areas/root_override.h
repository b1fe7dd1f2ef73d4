// The platform's property store lives in the handset root; while an area builds a root or
// changes one of its properties, the calling thread's handset root is that root. The process's
// HANDSET_ROOT stays as it is: a served root's other threads read it meanwhile.
#pragma once

#include <string>

#include "platform/paths.h"

class RootOverride {
  public:
    explicit RootOverride(const std::string &root)
        : root_(root), old_(handset_set_thread_root(root_.c_str())) {}
    ~RootOverride() { handset_set_thread_root(old_); }
    RootOverride(const RootOverride &) = delete;
    RootOverride &operator=(const RootOverride &) = delete;

  private:
    std::string root_;
    const char *old_;
};
