// The HTTP side of the local pages, for a server built on cpp-httplib: the JSON replies, the
// refusal of every other host name, and the page's own files served with their token. Header
// only, so that a build without cpp-httplib needs nothing of it.
#pragma once

#include <cstring>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <iterator>
#include <string>

#include "localweb/local_web.h"

// One file of a page: the path it is asked under, its name in the page's folder, its type.
struct LocalWebFile {
    const char *path;
    const char *file;
    const char *type;
};

// A JSON text that any bytes can go into: a handset's answers may hold any, and must never
// make a reply fail.
inline std::string local_web_json_text(const nlohmann::json &j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline void local_web_reply_json(httplib::Response &res, int status, const nlohmann::json &body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(local_web_json_text(body), "application/json");
}

inline void local_web_reply_error(httplib::Response &res, int status, const std::string &message) {
    local_web_reply_json(res, status, {{"error", message}});
}

// Answers 403 to every request that does not name the server on `port` of this machine.
inline void local_web_refuse_other_hosts(httplib::Server &h, int port) {
    h.set_pre_routing_handler([port](const httplib::Request &req, httplib::Response &res) {
        if (local_web_host_is_own(req.get_header_value("Host"), port))
            return httplib::Server::HandlerResponse::Unhandled;
        local_web_reply_error(res, 403, local_web_other_host_text(port));
        return httplib::Server::HandlerResponse::Handled;
    });
}

// Serves each of `files` from the folder `dir`, read at every request, with `token` in place of
// `mark`. The page carries its token, so it is never cached: a reload takes a new server's.
// `page` names the page in the answer when a file is missing ("The dashboard's page").
template <size_t N>
void local_web_serve_page(httplib::Server &h, const LocalWebFile (&files)[N],
                          const std::string &dir, const char *mark, const std::string &token,
                          const char *page) {
    for (const LocalWebFile &f : files) {
        const std::string file = dir + "/" + f.file, type = f.type, what = page;
        h.Get(f.path,
              [file, type, what, mark, token](const httplib::Request &, httplib::Response &res) {
                  std::ifstream in(file, std::ios::binary);
                  std::string body((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
                  if (!in.is_open() || in.bad()) {
                      res.status = 500;
                      res.set_content(what + " is missing: " + file + "\n", "text/plain");
                      return;
                  }
                  size_t at = body.find(mark);
                  if (at != std::string::npos) body.replace(at, strlen(mark), token);
                  res.set_header("Cache-Control", "no-store");
                  res.set_content(body, type.c_str());
              });
    }
}

// Readies `h` as every local page server is, and binds it to 127.0.0.1:`port` (0 takes a free
// one): the port it listens on, or -1.
inline int local_web_bind(httplib::Server &h, int port, size_t max_body) {
    // A closed tab or an idle keep-alive connection must not hold a thread, nor a stop, long.
    h.set_keep_alive_timeout(1);
    h.set_read_timeout(2);
    h.set_write_timeout(2);
    h.set_payload_max_length(max_body);
    // The library's default also shares the port (SO_REUSEPORT), which would let a second
    // server listen on a port that is taken and split the pages between the two.
    h.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) return h.bind_to_any_port("127.0.0.1");
    return h.bind_to_port("127.0.0.1", port) ? port : -1;
}
