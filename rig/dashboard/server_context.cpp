/*
 * Admits a new HTTP session by first dropping arrivals that are gone or authenticated, then
 * evicting the oldest one left if the newcomer makes 17.
 */
#include "dashboard/server_context.h"

#include "dashboard/http_session.h"

#include <algorithm>

void ServerContext::admit(const std::shared_ptr<HttpSession> &session)
{
    arrivals.erase(std::remove_if(arrivals.begin(), arrivals.end(),
                                  [](const std::weak_ptr<HttpSession> &arrival) {
                                      const std::shared_ptr<HttpSession> open = arrival.lock();
                                      return !open || open->authenticated();
                                  }),
                   arrivals.end());
    arrivals.push_back(session);
    if (arrivals.size() <= MaxUnauthenticated)
        return;
    // The deque holds only weak pointers, so this lock keeps the session alive through evict().
    const std::shared_ptr<HttpSession> oldest = arrivals.front().lock();
    arrivals.pop_front();
    if (oldest)
        oldest->evict();
}
