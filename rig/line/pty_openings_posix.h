// Who opens a pseudo-terminal's slave side, from inotify's open and close events on its path.
// The rig holds a slave descriptor of its own (for the settings, and so that a master may
// reopen the port), so the pair never hangs up when a master closes: these events are the
// kernel's only word of it. One inotify descriptor serves the loop, read in the ports' set.
#ifndef TESMORA_PTY_OPENINGS_POSIX_H
#define TESMORA_PTY_OPENINGS_POSIX_H

#include "line/port_set_posix.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <map>
#include <string>

class PtyOpenings : public boost::asio::io_context::service, private PortSet::Reader
{
public:
    // Told, on the loop, of each open (`opening`) and close, with how many opens are left.
    class Watcher
    {
    public:
        virtual void opensChanged(std::size_t open, bool opening) = 0;

    protected:
        ~Watcher() {}
    };

    static boost::asio::io_context::id id;
    explicit PtyOpenings(boost::asio::io_context &io);
    ~PtyOpenings();
    PtyOpenings(const PtyOpenings &) = delete;
    PtyOpenings &operator=(const PtyOpenings &) = delete;

    // Tells `watcher` of the opens and closes of `path` from now on, until `forget`; a token,
    // or -1 with errno set (inotify is out of instances or watches).
    int watch(const std::string &path, Watcher &watcher);
    void forget(int token) noexcept;

private:
    struct Watched {
        Watcher *watcher;
        std::size_t open;
    };

    void shutdown() override {}
    void readable(bool hungUp) override;

    PortSet &ports;
    int fd = -1;
    int portToken = -1;
    std::map<int, Watched> watched; // by inotify's watch descriptor
};

#endif
