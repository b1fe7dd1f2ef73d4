// Owning handles for the two things every module opens and must give back on each way out of
// a function: a file descriptor and a directory stream.
//
// A descriptor is given back with dev_close, which closes any descriptor and also drops what
// the emulation keeps per open of a device node (its reader FIFO, its mapped pan register), so
// one type serves files, sockets and device nodes alike. Giving back leaves errno as it was:
// the failure that made a function give up is still what its caller reads.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <utility>

#include "platform/device.h"

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held (if anything) and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            int saved = errno;
            dev_close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

class UniqueDir {
  public:
    UniqueDir() = default;
    explicit UniqueDir(DIR *dir) : dir_(dir) {}
    ~UniqueDir() { reset(); }
    UniqueDir(UniqueDir &&other) noexcept : dir_(other.release()) {}
    UniqueDir &operator=(UniqueDir &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueDir(const UniqueDir &) = delete;
    UniqueDir &operator=(const UniqueDir &) = delete;

    DIR *get() const { return dir_; }
    bool valid() const { return dir_ != nullptr; }
    DIR *release() { return std::exchange(dir_, nullptr); }
    void reset(DIR *dir = nullptr) {
        if (dir_) {
            int saved = errno;
            closedir(dir_);
            errno = saved;
        }
        dir_ = dir;
    }

  private:
    DIR *dir_ = nullptr;
};
