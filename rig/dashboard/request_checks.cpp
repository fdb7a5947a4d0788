/*
 * Works out from the raw text of request fields which Host values are accepted, which token was
 * shown, whether a body is JSON and which field came twice. The functions keep no state between
 * calls and compare without regard to case, except for the subprotocol names. Where nothing usable
 * is found, those that return one string give "", so a caller has to treat "" as no token or no
 * repeat.
 */
#include "dashboard/request_checks.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so each byte is passed as
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const std::string::size_type first = text.find_first_not_of(" \t");
    // Text of blanks only would otherwise hand substr a start beyond its end, which throws.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::vector<std::string> acceptedHosts(const std::string &address, bool loopback, int port)
{
    const std::string suffix = ":" + std::to_string(port);
    // A colon marks an IPv6 address, whose own colons the brackets keep apart from the port's:
    // "::1" with port 8080 gives "[::1]:8080".
    const bool v6 = address.find(':') != std::string::npos;
    std::vector<std::string> hosts{(v6 ? "[" + address + "]" : address) + suffix};
    if (loopback)
        hosts.push_back("localhost" + suffix);
    return hosts;
}

bool hostAccepted(const std::string &host, const std::vector<std::string> &accepted)
{
    const std::string given = lower(host);
    return std::any_of(accepted.begin(), accepted.end(),
                       [&given](const std::string &name) { return lower(name) == given; });
}

std::string bearerToken(const std::string &authorization)
{
    const std::string scheme = "bearer ";
    // A match means at least seven characters, so the substr below is in range: "BEARER  abc "
    // gives "abc".
    if (lower(authorization.substr(0, scheme.size())) != scheme)
        return "";
    return trimmed(authorization.substr(scheme.size()));
}

std::string subprotocolToken(const std::string &protocols)
{
    bool named = false;
    std::string token;
    std::string::size_type start = 0;
    // For "tesmora, token.abc" the passes cover 0 to 7 and 8 to 18, then start is 19, past the
    // size of 18. A later token replaces an earlier one.
    while (start <= protocols.size()) {
        std::string::size_type end = protocols.find(',', start);
        if (end == std::string::npos)
            end = protocols.size();
        const std::string protocol = trimmed(protocols.substr(start, end - start));
        if (protocol == "tesmora")
            named = true;
        else if (protocol.compare(0, 6, "token.") == 0)
            token = protocol.substr(6);
        start = end + 1;
    }
    return named ? token : "";
}

bool isJsonContentType(const std::string &contentType)
{
    // Without a semicolon, find gives npos and the whole value is compared.
    return lower(trimmed(contentType.substr(0, contentType.find(';')))) == "application/json";
}

std::string repeatedField(const std::vector<std::string> &names)
{
    static const char *const singletons[] = {"host",
                                             "authorization",
                                             "origin",
                                             "content-type",
                                             "content-length",
                                             "transfer-encoding",
                                             "sec-websocket-key",
                                             "sec-websocket-version"};
    std::vector<std::string> seen;
    for (const std::string &name : names) {
        const std::string key = lower(name);
        if (std::find(std::begin(singletons), std::end(singletons), key) == std::end(singletons))
            continue;
        // The name is returned as the request spelled it: "Host", "Accept", "accept", "HOST" gives
        // "HOST".
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return name;
        seen.push_back(key);
    }
    return "";
}
