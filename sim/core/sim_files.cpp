// File and scenario helpers of the simulator's areas: see sim_files.h.
#include "sim/core/sim_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "sim/modules/sim_module.h"

namespace {

// Gives an empty string when there is no folder to make: both "name" and "/name" yield "", while
// "/a/b/c" yields "/a/b".
std::string parent_of(const std::string &file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

// The nftw callback: remove() unlinks files and removes empty folders alike. An entry that
// vanished meanwhile counts as removed; any other failure returns nonzero, which ends the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Makes the folder a file goes into. Returns 0 or -1 with a message.
int make_parent(const std::string &file, std::string *error) {
    std::string dir = parent_of(file);
    if (!dir.empty() && sim_mkdirs(dir) != 0)
        return sim_fail(error, "cannot make folder %s: %s", dir.c_str(), strerror(errno));
    return 0;
}

}  // namespace

// Always returns -1, so a caller can report and return in one statement. The text is formatted
// into a local buffer before `*error` is assigned, so an argument may point into the old message.
// Messages are cut at 1023 bytes, and a null `error` drops the text.
int sim_fail(std::string *error, const char *fmt, ...) {
    if (error) {
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        *error = buf;
    }
    return -1;
}

int sim_mkdirs(const std::string &dir) {
    // Each prefix that ends at a slash or at the end of the path is made in turn: "/a/b" makes
    // "/a", then "/a/b". Starting at 1 skips the leading slash. An existing folder, or a link to
    // one, is accepted; an existing file is not.
    for (size_t pos = 1; pos <= dir.size(); pos++) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        struct stat st;
        if (mkdir(part.c_str(), 0755) != 0 &&
            !(errno == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return -1;
    }
    return 0;
}

// Writes a sibling ".new" file and renames it over the target, so a reader that opens the path
// finds either the old text or the new one whole. The target becomes a new inode: programs that
// hold the old file open or mapped do not see the change. Use sim_update_file for those.
int sim_write_file(const std::string &file, const std::string &text, std::string *error) {
    if (make_parent(file, error) != 0) return -1;
    std::string tmp = file + ".new";
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Closing and unlinking may change errno, so the cause is kept for the message.
            int saved = errno;
            fd.reset();
            unlink(tmp.c_str());
            return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(saved));
        }
        done += (size_t)n;
    }
    fd.reset();
    if (rename(tmp.c_str(), file.c_str()) != 0) {
        int saved = errno;
        unlink(tmp.c_str());
        return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(saved));
    }
    return 0;
}

// Rewrites the file in place, keeping its inode, so open descriptors and mappings see the new
// value. It is not atomic: a reader may catch a mix of both texts.
int sim_update_file(const std::string &file, const std::string &text, std::string *error) {
    if (make_parent(file, error) != 0) return -1;
    UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(errno));
    // The new text goes in before the length is cut, so the file is never empty in between.
    // Putting "100\n" over "1280\n" first gives "100\n\n", then ftruncate drops the fifth byte.
    if (pwrite(fd.get(), text.data(), text.size(), 0) != (ssize_t)text.size() ||
        ftruncate(fd.get(), (off_t)text.size()) != 0)
        return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(errno));
    return 0;
}

// On failure errno still tells the cause, which callers put in their messages. `out` is untouched
// if the open fails, but may hold part of the file if a read fails.
int sim_read_file(const std::string &file, std::string *out) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            fd.reset();
            errno = saved;
            return -1;
        }
        if (n == 0) return 0;
        out->append(buf, (size_t)n);
    }
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> sim_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string sim_trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// An unreadable file and an empty one look the same to the caller.
std::string sim_read_value(const std::string &file) {
    std::string text;
    if (sim_read_file(file, &text) != 0) return std::string();
    return sim_trimmed(std::move(text));
}

// The fallback covers a missing file, an empty one and text that is not wholly a number. Trimming
// comes first because sim_parse_long refuses the newline such files usually end with.
long sim_read_long(const std::string &file, long fallback) {
    long v;
    return sim_parse_long(sim_read_value(file), &v) ? v : fallback;
}

int sim_make_fifo(const std::string &file, std::string *error) {
    if (make_parent(file, error) != 0) return -1;
    // mkfifo refuses an existing path. The fresh node is normally a new inode, which is how the
    // server's rescan notices that the FIFO it holds was replaced.
    sim_remove_tree(file);
    if (mkfifo(file.c_str(), 0666) != 0)
        return sim_fail(error, "cannot make FIFO %s: %s", file.c_str(), strerror(errno));
    return 0;
}

int sim_make_link(const std::string &target, const std::string &link, std::string *error) {
    if (make_parent(link, error) != 0) return -1;
    // Removes an old link itself, not what it points to. The target need not exist for symlink to
    // succeed.
    sim_remove_tree(link);
    if (symlink(target.c_str(), link.c_str()) != 0)
        return sim_fail(error, "cannot link %s: %s", link.c_str(), strerror(errno));
    return 0;
}

// lstat keeps a symbolic link from being followed, so only the link goes. A path that does not
// exist is a success.
int sim_remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    // FTW_DEPTH visits contents before their folder, which must be empty to be removed; FTW_PHYS
    // keeps the walk from leaving the tree through links.
    return nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : -1;
}

std::string sim_program_dir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminating NUL, so the length it returned bounds the string.
    std::string dir(self, (size_t)n);
    return dir.substr(0, dir.rfind('/'));
}

int sim_write_kernel_module(const SimContext &ctx, const std::string &handset_path,
                            const std::string &name, std::string *error) {
    // The platform takes the module's name from the "name=" entry of its information, as the
    // kernel does; the rest of the image is never looked at.
    std::string image("\177ELF simulated kernel module\0", 30);
    image += "name=" + name + '\0' + "vermagic=sim\0";
    return sim_write_file(ctx.host(handset_path), image, error);
}

int sim_write_module_hook(const SimContext &ctx, const std::string &name, const char *event,
                          const std::string &body, std::string *error) {
    // The hook's file name joins both parts with a dot: name "foo" and event "bar" give "foo.bar".
    std::string file = ctx.host("/sim/module_hooks/" + name + "." + event);
    if (sim_write_file(file, "#!/bin/sh\n" + body, error) != 0) return -1;
    // Needed after every write, since sim_write_file puts a new file with mode 0644 in place.
    if (chmod(file.c_str(), 0755) != 0) return sim_fail(error, "chmod %s failed", file.c_str());
    return 0;
}

int sim_write_module_settings(const SimContext &ctx, const char *file,
                              const nlohmann::json &settings, std::string *error) {
    return sim_write_file(ctx.host(file), settings.dump(2) + "\n", error);
}

int sim_update_module_settings(const SimContext &ctx, const char *file, const char *defaults,
                               const nlohmann::json &change, std::string *error) {
    if (simmod::update_file(ctx.host(file), defaults, change) != 0)
        return sim_fail(error, "cannot write %s", ctx.host(file).c_str());
    return 0;
}

// The reference points into the context's scenario, or to a shared empty object when the section
// is missing or not an object, so callers can look up keys without checking. Do not keep it longer
// than the scenario lives.
const nlohmann::json &sim_section(const SimContext &ctx, const char *name) {
    static const nlohmann::json empty = nlohmann::json::object();
    if (!ctx.scenario.is_object()) return empty;
    auto it = ctx.scenario.find(name);
    if (it == ctx.scenario.end() || !it->is_object()) return empty;
    return *it;
}

long sim_json_int(const nlohmann::json &obj, const char *key, long fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (it->is_number_integer()) return it->get<long>();
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (it->is_number()) return (long)it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return fallback;
}

// Unlike sim_json_int, a boolean gives the fallback here.
double sim_json_number(const nlohmann::json &obj, const char *key, double fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

bool sim_json_bool(const nlohmann::json &obj, const char *key, bool fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    // Any nonzero number is true, 0.5 included; a string such as "true" gives the fallback.
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}

std::string sim_json_string(const nlohmann::json &obj, const char *key,
                            const std::string &fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Each string in the section's "fail" array becomes a file: "open" makes "fail-open".
// `sidecar_dir` is joined without a separator, so it must end in a slash. Other element types are
// skipped, and markers from an earlier call are not removed.
int sim_write_fail_markers(const SimContext &ctx, const std::string &sidecar_dir,
                           const nlohmann::json &section, std::string *error) {
    auto fails = section.find("fail");
    if (fails == section.end() || !fails->is_array()) return 0;
    for (const auto &op : *fails)
        if (op.is_string() &&
            sim_write_file(ctx.host(sidecar_dir + "fail-" + op.get<std::string>()), "1\n", error) !=
                0)
            return -1;
    return 0;
}

int sim_check_name(const std::string &name, const char *what, std::string *error) {
    if (name.empty()) return sim_fail(error, "%s is empty", what);
    if (name.size() > kSimMaxNameBytes)
        return sim_fail(error, "%s is longer than %zu bytes", what, kSimMaxNameBytes);
    if (name == "." || name == "..")
        return sim_fail(error, "%s \"%s\" names a folder, not a name", what, name.c_str());
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they
    // would be negative and fall below 0x20. A NUL byte is refused as a control character.
    for (unsigned char c : name) {
        if (c == '/') return sim_fail(error, "%s \"%s\" holds a '/'", what, name.c_str());
        if (c < 0x20 || c == 0x7f)
            return sim_fail(error, "%s holds a control character (0x%02x)", what, c);
    }
    return 0;
}

// Decimal only, and `out` is set only on success. "-5" and " 7" pass, while "12ms", "0x10" and "7
// " fail because text is left over.
bool sim_parse_long(const std::string &text, long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno || !end || *end) return false;
    *out = v;
    return true;
}
