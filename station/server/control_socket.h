// The station server's own socket, through which the other `station` commands reach it: where
// it is by default, how the server makes it so that only its user may drive it, and how a
// client connects.
//
// Beside it, in a folder of its own, each handset the server serves has a socket of its own
// while it is not under test, on which the handset's thread answers its commands itself: a
// command then costs one frame's round trip and no hand-over between the server's threads.
// A client tries the handset's socket first and the server's otherwise, which answers every
// command too (queued for the handset's thread, or refused while it is under test).
//
// The server holds the agent links of handsets and answers their commands: anyone who can
// connect can test, retest and remove handsets and answer operators' prompts. So the sockets
// are this user's only: their folders are made 0700 and must belong to the user, the sockets
// themselves are 0600, and each client's credentials are checked as it connects.
#pragma once

#include <string>

// $XDG_RUNTIME_DIR/station/server.sock, else /tmp/station-USER/server.sock.
std::string control_socket_default();

// Listens at `path`. A default folder that is missing is made for this user alone; an existing
// one must be this user's and not open to others. A server that answers at the path already
// is left alone: -1 with a message. 0 with the listening descriptor in *fd.
int control_socket_listen(const std::string &path, int *fd, std::string *error);

// Whether the peer of a connected local socket runs as this user.
bool control_peer_is_user(int fd);

// The folder of the handsets' sockets of the server at `path`, and the socket of the handset
// at `root` in it.
std::string control_handsets_folder(const std::string &path);
std::string control_handset_socket(const std::string &path, const std::string &root);
// Makes `dir` for this user alone, or checks that an existing one is this user's and keeps it
// to them. 0, or -1 with a message.
int control_private_folder(const std::string &dir, std::string *error);

// Connects to a server: the descriptor, or -1 with a message; *absent is true when no server
// listens there (no socket, or one that refuses), as opposed to another failure.
int control_socket_connect(const std::string &path, bool *absent, std::string *error);
