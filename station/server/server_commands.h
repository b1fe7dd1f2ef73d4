// The station's commands around a station server: `station serve` itself, the commands that
// drive a running one (add, remove, retest, answer, status), and the forwarding of a one-shot
// command (`station --server PATH --root R version`) to the server that holds R's link.
//
// A client finds the server at --server PATH (main.cpp puts it in STATION_SERVER), or at the
// environment's STATION_SERVER, or, for the commands that only make sense with a server, at
// its default socket (control_socket.h).
#pragma once

#include <string>
#include <vector>

#include "station/station_commands.h"

#define STATION_SERVE_USAGE                                                                 \
    "serve [--root ROOT [--web-view URL]] ... [--plan FILE] [--store URL] [--results DIR] " \
    "[--web PORT] [--socket PATH] [--station NAME] [--quiet]"
#define STATION_ADD_USAGE "add ROOT [--web-view URL]"
#define STATION_REMOVE_USAGE "remove ROOT"
#define STATION_RETEST_USAGE "retest ROOT"
#define STATION_ANSWER_USAGE "answer PROMPT yes|no"
#define STATION_STATUS_USAGE "status [--json]"

int station_serve_main(const std::vector<std::string> &args, int connect_ms);
int station_add_main(const std::vector<std::string> &args, int connect_ms);
int station_remove_main(const std::vector<std::string> &args, int connect_ms);
int station_retest_main(const std::vector<std::string> &args, int connect_ms);
int station_answer_main(const std::vector<std::string> &args, int connect_ms);
int station_status_main(const std::vector<std::string> &args, int connect_ms);

// How a forwarded command went.
enum ServerForward {
    SERVER_ANSWERED,  // *rsp holds the agent's answer
    SERVER_DIRECT,    // no server there, or it does not serve the root: link directly (a note
                      // on standard error said so)
    SERVER_FAILED,    // the server could not run it (*error: busy, no agent, a lost link)
};
// Sends the command line `words` (its name first) for the handset at `root` to the server at
// `path`. `progress` sees a search's asking again, as station_exchange's does.
ServerForward server_forward(const std::string &path, const std::string &root,
                             const std::vector<std::string> &words, int connect_ms, int reply_ms,
                             StationWaitProgress progress, void *progress_ctx, StationResponse *rsp,
                             std::string *error);
