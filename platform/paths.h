// Resolution of absolute handset paths against the handset root.
//
// On a handset the root is "/" and every path is used as it stands. In a host build the root is
// the directory named by HANDSET_ROOT (made by `handset-sim init`), and every absolute path the
// programs use is looked up below it, so a program sees only its simulated handset.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>

// The root directory without a trailing slash: "" on a handset, the HANDSET_ROOT directory in a
// host build, nullptr when a host build has no root.
const char *handset_root();

// A handset root is a folder that `handset-sim init` made: it holds this file. Roots made
// before the file was written are known by their scenario copy ("sim/scenario.json").
#define HANDSET_ROOT_MARKER "/sim/handset-root"

// Makes `root` (a host folder) a handset root by writing the marker, as `handset-sim init`
// does first; test roots built by hand call it too. Returns 0, or -1 with errno set. Host
// builds only.
int handset_mark_root(const char *root);
// Makes `root` this thread's handset root in place of HANDSET_ROOT (nullptr: HANDSET_ROOT
// again) and returns the thread's previous one. A tool works in a root other than its own this
// way without touching the environment, which its other threads read as it changes. `root`
// must stay valid while it is the thread's. Host builds only.
const char *handset_set_thread_root(const char *root);
// 0 when the folder `root` is a handset root ("" is a handset's own "/", the only root of a
// handset build). Otherwise -1, and `why` (when given) gets one line that names the folder and,
// in a host build, the command that makes a root.
int handset_check_root(const char *root, std::string *why);
// Returns 0 when the root HANDSET_ROOT names is usable. Otherwise prints "program: " and the
// reason on one line, for the program to exit with status 2, and returns -1.
int handset_require_root(const char *program);

// Maps an absolute handset path to the path to open on this machine. Relative paths, and paths
// that already lie inside the root, come back unchanged. In a host build without a root an
// absolute path maps to "", which no file call can open or make.
std::string handset_path(const char *path);
inline std::string handset_path(const std::string &path) {
    return handset_path(path.c_str());
}

// The inverse of handset_path: the handset's own view of a path inside the root.
std::string handset_unresolve(const char *host_path);

// Thin wrappers of the file calls with handset paths.
FILE *handset_fopen(const char *path, const char *mode);
DIR *handset_opendir(const char *path);
int handset_stat(const char *path, struct stat *st);
int handset_lstat(const char *path, struct stat *st);
int handset_access(const char *path, int mode);
// In a host build, statfs of a path on a mount the root pretends (platform/mount.h) reports
// the size its device stands for.
int handset_statfs(const char *path, struct statfs *st);
// open(2) of a handset path (close-on-exec). In a host build a write below a pretended
// read-only mount fails with EROFS and a new file on a full one with ENOSPC.
int handset_open(const char *path, int flags, mode_t mode = 0);
int handset_unlink(const char *path);
int handset_mkdir(const char *path, mode_t mode);
// mkdir -p: makes every missing folder of a handset path. Returns 0 or -1.
int handset_mkdirs(const char *path, mode_t mode = 0755);
int handset_chmod(const char *path, mode_t mode);
// readlink with the link's target as the handset sees it (absolute targets stay absolute).
ssize_t handset_readlink(const char *path, char *buf, size_t size);
// realpath within the handset: the result is a handset path.
int handset_realpath(const char *path, std::string &out);

// Sysfs-style files: opened at each access through handset_open, so that in a host build a
// pretended read-only or full mount refuses a write as the kernel would, read or written in one
// go, and closed again. handset_read_file reads the whole file (at most size-1 bytes, NUL-ended);
// handset_write_file writes over the file's text in one write (opened write-only and truncated;
// as sysfs, it never creates a file). Both return the byte count, or -1 with errno set; `opened`
// (when given) tells a file that could not be opened from one whose read or write failed.
int handset_read_file(const char *path, char *buf, size_t size, bool *opened = nullptr);
int handset_write_file(const char *path, const void *data, size_t len, bool *opened = nullptr);
int handset_write_file(const char *path, const char *text);
