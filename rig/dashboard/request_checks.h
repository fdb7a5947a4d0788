// What every dashboard request must show before it is served: the listening address in its
// Host header (against DNS rebinding), the page's own Origin, the token, a JSON body.
#ifndef TESMORA_DASHBOARD_REQUEST_CHECKS_H
#define TESMORA_DASHBOARD_REQUEST_CHECKS_H

#include <string>
#include <vector>

// The Host values that name the listening address: "127.0.0.1:PORT" and "localhost:PORT" on
// loopback, "[::1]:PORT" for IPv6.
std::vector<std::string> acceptedHosts(const std::string &address, bool loopback, int port);
// Whether `host` is one of `accepted` (compared without regard to case).
bool hostAccepted(const std::string &host, const std::vector<std::string> &accepted);
// The token of "Bearer TOKEN", or "".
std::string bearerToken(const std::string &authorization);
// The token of a Sec-WebSocket-Protocol list holding "tesmora" and "token.TOKEN", or "".
std::string subprotocolToken(const std::string &protocols);
// "application/json", with parameters or not.
bool isJsonContentType(const std::string &contentType);
// Of a request's field names, in order, the first that a request may give only once (Host,
// Authorization, Origin, Content-Type, Content-Length, the WebSocket key and version) and
// gives again; "" when there is none.
std::string repeatedField(const std::vector<std::string> &names);

#endif
