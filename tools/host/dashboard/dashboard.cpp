/*
 * listen reports failure through its return value and error text, url gives an empty string, and
 * publish ignores its event.
 */
#include "dashboard/dashboard.h"

#include "rig.h"

struct Dashboard::Impl {
};

Dashboard::Dashboard(boost::asio::io_context &, Rig &) : impl(new Impl) {}

Dashboard::~Dashboard() {}

bool Dashboard::listen(const std::string &, int, bool, std::string &error)
{
    error = "the dashboard is not built yet";
    return false;
}

std::string Dashboard::url() const
{
    return std::string();
}

void Dashboard::publish(const RigEvent &) {}
