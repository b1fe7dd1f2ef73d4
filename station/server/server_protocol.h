// What a client and the station server say on the server's socket (control_socket.h): one
// request per connection, a JSON object on one line; the server answers with JSON lines, any
// progress first, and last a line with "ok".
//
//   {"op": "command", "root": ROOT, "words": ["wifi", "scan"], "connect_ms": N, "reply_ms": N}
//      a command of the station's table on the agent of ROOT (the words as on the command
//      line): {"progress": {"waited_ms": N, "limit_ms": N}} while a search asks again, then
//      {"ok": true, "length": RESULT, "bytes": "HEX"}, the agent's answer for the client to
//      decode. connect_ms: how long to wait for an agent that is not linked yet.
//   {"op": "add", "root": ROOT, "web_view": URL}   serve a handset (web_view: its page, if any)
//   {"op": "remove", "root": ROOT}                 stop serving it (after its running exchange)
//   {"op": "retest", "root": ROOT}                 run the plan again on its linked agent
//   {"op": "answer", "prompt": ID, "answer": "yes"|"no"}   an operator's answer
//   {"op": "status"}                               {"ok": true, "status": {handsets, prompts...}}
//
// A failure is {"ok": false, "error": TEXT}, with "unserved": true when the server does not
// serve the root asked for (a client may then link to its agent directly), and "busy": true
// when the handset is under test.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

// A request is a line of a few words; an answer may be a whole line's state.
#define SERVER_MAX_REQUEST (64 * 1024)
#define SERVER_MAX_ANSWER (64 * 1024 * 1024)

// Writes the object as one line, waiting up to 5 s for a peer that reads slowly (a peer that
// does not read at all must not hold up the thread that answers). 0, or -1 when the peer is
// gone or did not take it.
int protocol_write(int fd, const nlohmann::json &line);
// Reads the next line of at most `max` bytes into *out, keeping what follows it in *buffer
// for the next call: 1 a line, 0 none within timeout_ms, -1 the peer closed, sent no JSON
// object or a line too long (*error says which).
int protocol_read(int fd, std::string *buffer, size_t max, int timeout_ms, nlohmann::json *out,
                  std::string *error);

// A client's call: sends the request to the server at `path` and waits up to timeout_ms for
// each line of its answer, handing progress lines to `progress` (may be empty). 0 with the
// last line in *reply (whose "ok" says how it went), or -1 with a message; *absent is true
// when no server listens there.
int server_call(const std::string &path, const nlohmann::json &request, int timeout_ms,
                const std::function<void(const nlohmann::json &)> &progress, nlohmann::json *reply,
                bool *absent, std::string *error);
