// Local stream sockets by name, as cutils' socket_local_client offers them.
//
// On a handset an abstract-namespace name is used as it stands. In a host root every name
// becomes a socket file under the root's "dev/socket/" (the reserved namespace's home on a
// handset), so parallel simulated handsets on one machine never meet.
#pragma once

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

// Returns a connected descriptor, or -1 with errno set.
int socket_local_client(const char *name, int namespace_id, int type);
// Binds and listens (replacing a stale socket file). Returns the listening descriptor or -1.
int socket_local_server(const char *name, int namespace_id, int type);
