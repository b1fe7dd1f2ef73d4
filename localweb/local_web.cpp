// The guards of the local pages: see local_web.h.
#include "localweb/local_web.h"

#include <sys/random.h>
#include <sys/types.h>

// Makes the page token and checks what a request presents: a secret, a Host or an Origin. No state
// is kept between calls, and the Origin check strips its scheme and leaves the rest to the Host
// check.
std::string local_web_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or fail when interrupted, so the loop asks
        // again for the remainder.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += (size_t)n;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool local_web_same_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

// The match is exact: for port 8080 "localhost:8080" passes, "localhost" alone does not.
bool local_web_host_is_own(const std::string &host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool local_web_origin_is_own(const std::string &origin, int port) {
    if (origin.empty()) return true;
    return origin.rfind("http://", 0) == 0 && local_web_host_is_own(origin.substr(7), port);
}

std::string local_web_other_host_text(int port) {
    return "this server answers only to http://127.0.0.1:" + std::to_string(port) + "/";
}
