#include "core/access_token.h"

#include <cstdint>
#include <random>

std::string randomToken()
{
    // std::random_device reads the system's random source (getrandom or /dev/urandom; rand_s on
    // Windows).
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bits = source();
        for (int shift = 28; shift >= 0; shift -= 4)
            token += digits[(bits >> shift) & 0xF];
    }
    return token;
}

bool sameToken(const std::string &given, const std::string &token)
{
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(token[i % (token.empty() ? 1 : token.size())]);
    return difference == 0 && !token.empty();
}
