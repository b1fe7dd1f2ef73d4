// The station server's socket: see control_socket.h.
#include "station/server/control_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "station/plan_digest.h"

namespace {

// Finds the path of the station server's socket, opens it for listening or connects to it, and
// checks who is at the other end. Listening probes the path first by connecting as a client would:
// an answer means another server is alive, while a missing or refusing socket means the path may
// be taken over. Failures come back as -1 with a message, and a returned descriptor belongs to the
// caller, who closes it.
const char kSocketName[] = "server.sock";

// Gives back -1 so that a caller can set its message and leave in one statement; a null error
// drops the text.
int fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return -1;
}

// Falls back to the numeric user id when the account has no entry or its entry does not fit the
// buffer, so the default path always has a name in it.
std::string user_name() {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && *found->pw_name)
        return found->pw_name;
    return std::to_string(getuid());
}

// "/a/b.sock" gives "/a", "b.sock" gives "." and "/b.sock" gives "/", where cutting at the slash
// would leave an empty name.
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fill_address(const std::string &path, struct sockaddr_un *addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The size must stay below that of sun_path because the copy takes the ending NUL too: with
    // Linux's 108 bytes, the longest path is 107 characters. A longer one is refused, not cut, as
    // a cut path would name another socket.
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// Made for this user alone, or, when it exists, this user's own folder that no one else may
// enter (someone else's would let them stand in for the server).
int control_private_folder(const std::string &dir, std::string *error) {
    // Only the last folder of the path is made, so its parent must exist. EEXIST goes on to the
    // checks below, which a folder just made passes as well.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(error, "cannot make " + dir + ": " + strerror(errno));
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this name fails the folder test even
    // when it points to a folder of the user's.
    if (lstat(dir.c_str(), &st) != 0)
        return fail(error, "cannot use " + dir + ": " + strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return fail(error,
                    dir + " is not a folder of this user's: remove it, or give --socket PATH");
    // Mode 0755 leaves 055 under the mask and is tightened to 0700; 0700 leaves 0 and is not
    // touched.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        return fail(error, "cannot keep " + dir + " to this user: " + strerror(errno));
    return 0;
}

std::string control_socket_default() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is passed over, since the path would then depend on the folder
    // each command is started from.
    if (runtime && *runtime == '/') return std::string(runtime) + "/station/" + kSocketName;
    return "/tmp/station-" + user_name() + "/" + kSocketName;
}

int control_socket_listen(const std::string &path, int *fd, std::string *error) {
    *fd = -1;
    struct sockaddr_un addr;
    if (!fill_address(path, &addr))
        return fail(error, "the socket path " + path + " is empty or too long for a socket");
    const std::string dir = folder_of(path);
    // Only the default path has its folder made and checked; for another path the folder is left
    // as the caller has it.
    if (path == control_socket_default() && control_private_folder(dir, error) != 0) return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        // Anything but a socket is kept, so a mistyped path cannot make the unlink below delete a
        // user's file.
        if (!S_ISSOCK(st.st_mode)) return fail(error, path + " exists and is not a socket");
        bool absent = false;
        std::string why;
        int other = control_socket_connect(path, &absent, &why);
        if (other >= 0) {
            close(other);
            return fail(error, "a station server already listens at " + path +
                                   " (stop it first, or give another --socket)");
        }
        // A failure such as a denied permission does not show that the server is gone, so the
        // socket stays. Only a probe that reports absent leads to the unlink, which bind needs
        // because it fails on a path that exists.
        if (!absent) return fail(error, why);
        unlink(path.c_str());  // left by a server that ended without removing it
    }
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return fail(error, std::string("socket: ") + strerror(errno));
    // The order matters: bind creates the socket's file, chmod narrows it, and only listen lets
    // clients connect, so none gets in under the wider mode.
    if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(s, 64) != 0) {
        // Taken before close, which may change errno.
        std::string why = strerror(errno);
        close(s);
        return fail(error, "cannot listen at " + path + ": " + why);
    }
    *fd = s;
    return 0;
}

// The kernel supplies the credentials, as they were when the connection was made, so the peer
// cannot choose them. A failed query counts as another user.
bool control_peer_is_user(int fd) {
    static const uid_t me = getuid();
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == me;
}

int control_socket_connect(const std::string &path, bool *absent, std::string *error) {
    *absent = false;
    struct sockaddr_un addr;
    if (!fill_address(path, &addr))
        return fail(error, "the socket path " + path + " is empty or too long for a socket");
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return fail(error, std::string("socket: ") + strerror(errno));
    if (connect(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) return s;
    // Kept before close can change it; both *absent and the message depend on it.
    int e = errno;
    close(s);
    *absent = e == ENOENT || e == ECONNREFUSED;
    return fail(error, "cannot reach the station server at " + path + ": " + strerror(e));
}

// The name is built on the socket's own path, so servers at different paths in one folder keep
// their handsets' sockets apart.
std::string control_handsets_folder(const std::string &path) {
    return path + ".handsets";
}

std::string control_handset_socket(const std::string &path, const std::string &root) {
    // Named by the root's digest: a root's own name may be longer than a socket path may be.
    return control_handsets_folder(path) + "/" + plan_sha256(root).substr(0, 16) + ".sock";
}
