// Serves one page on loopback, as `tesmora-host view --http` serves a trace: GET / answers it,
// with `policy` as its Content-Security-Policy header, any other path 404, a Host that does not
// name the address 421; at most 64 connections, each request within 10 s, all of them sending
// the one copy of the page; until SIGINT or SIGTERM.
#ifndef TESMORA_PAGE_SERVER_H
#define TESMORA_PAGE_SERVER_H

#include <string>

// Prints "page on http://127.0.0.1:PORT/" once listening (port 0: a free one). False with the
// reason when it cannot listen.
bool servePage(const std::string &html, const std::string &policy, int port, std::string &error);

#endif
