// The guards of the pages this machine serves to its own browser (the handset's web view, the
// station's dashboard). Each answers only under this machine's own address, so a page of
// another site cannot reach it through a name that resolves here, and takes a change only from
// its own page, which proves itself with the token it was served with.
#pragma once

#include <string>

// 128 random bits in hexadecimal: the token a page is served with for its changes.
std::string local_web_token();
// Compares without stopping at the first difference, so the time taken tells nothing.
bool local_web_same_secret(const std::string &a, const std::string &b);
// Whether a request's Host header names the server on `port` of this machine.
bool local_web_host_is_own(const std::string &host, int port);
// Whether a request's Origin header is the page's own on `port`, or absent (a request that
// names no origin, as a command-line client's, is no other site's page).
bool local_web_origin_is_own(const std::string &origin, int port);
// The refusal of a request under any other name.
std::string local_web_other_host_text(int port);
