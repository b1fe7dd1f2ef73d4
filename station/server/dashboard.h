// The station server's dashboard: a page on 127.0.0.1 (cpp-httplib) with a tile per handset,
// the operators' prompts with their buttons, the last runs with their results to download, and
// the session's figures, kept live by a stream of server-sent events (line_board.h). The page's
// files are in station/web/.
//
// Only the loopback address is bound, and only requests that name this server as their Host
// are answered (a page of another site whose name resolves to 127.0.0.1 is refused). Every
// change (a prompt's answer, a handset added, removed or tested again) must come from the page
// itself: with the token the page was served with, as JSON, from this origin.
//
// Each open event stream holds one of the web server's threads while it is open, so streams
// are capped below the thread count: a stream beyond the cap is refused with a clear answer,
// and the page, its files and its buttons always find a thread.
#pragma once

#include <string>

class StationServer;
struct Dashboard;

// Starts the dashboard of `server` on port (0: a free one). null with a message when it
// cannot listen, or when this build has no cpp-httplib.
Dashboard *dashboard_start(StationServer *server, int port, std::string *error);
int dashboard_port(const Dashboard *d);
// Ends the streams and the web server.
void dashboard_stop(Dashboard *d);
