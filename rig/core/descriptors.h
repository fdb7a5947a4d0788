// Accept errors that last until descriptors or buffers are freed: an accept loop waits
// (control_limits::acceptRetryMillis) before it tries again, rather than spin.
#ifndef TESMORA_DESCRIPTORS_H
#define TESMORA_DESCRIPTORS_H

#include "core/control_limits.h"
#include "core/diagnostics.h"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <string>

inline bool outOfDescriptors(const boost::system::error_code &failed)
{
    return failed == boost::asio::error::no_descriptors ||
           failed == boost::system::errc::too_many_files_open_in_system ||
           failed == boost::asio::error::no_buffer_space || failed == boost::asio::error::no_memory;
}

// When `failed` is such an error: says so (as `listener`), and calls `accept` again after the
// wait on `timer`; true. Otherwise false, and nothing done.
template <typename Accept>
bool backOff(const boost::system::error_code &failed, const std::string &listener,
             boost::asio::steady_timer &timer, Accept accept)
{
    if (!outOfDescriptors(failed))
        return false;
    diagnose(listener + ": " + failed.message() + "; accepting again in " +
             std::to_string(control_limits::acceptRetryMillis) + " ms");
    timer.expires_after(std::chrono::milliseconds(control_limits::acceptRetryMillis));
    timer.async_wait([accept](const boost::system::error_code &cancelled) {
        if (!cancelled)
            accept();
    });
    return true;
}

#endif
