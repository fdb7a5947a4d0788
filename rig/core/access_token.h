// An access token (the dashboard's, the control port's on Windows): 128 random bits in hex,
// compared in constant time.
#ifndef TESMORA_ACCESS_TOKEN_H
#define TESMORA_ACCESS_TOKEN_H

#include <string>

// 32 hex digits from the system's random source.
std::string randomToken();
// Whether `given` equals `token`, in a time that depends on their lengths only.
bool sameToken(const std::string &given, const std::string &token);

#endif
