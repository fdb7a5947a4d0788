// The live dashboard: a page for the whole rig, served over HTTP with the rig's events pushed
// on a WebSocket, and its controls run through the rig's one control path.
#ifndef TESMORA_DASHBOARD_H
#define TESMORA_DASHBOARD_H

#include "dashboard/dashboard_rig.h"
#include "events/rig_event.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

class Dashboard : public EventSink
{
public:
    // `rig` must outlive the dashboard.
    Dashboard(boost::asio::io_context &io, DashboardRig &rig);
    ~Dashboard() override;
    Dashboard(const Dashboard &) = delete;
    Dashboard &operator=(const Dashboard &) = delete;

    // Listens on `address`:`port` (port 0: a free one). An address other than loopback needs
    // `allowRemote`. False with the reason.
    bool listen(const std::string &address, int port, bool allowRemote, std::string &error);
    // "http://ADDRESS:PORT/#token=TOKEN", once listening.
    std::string url() const;

    void publish(const RigEvent &event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

#endif
