pytest_plugins = ["pytester"]

import tesmora_rig as _api


def has_dashboard():
    """Whether this tesmora-host was built with the dashboard (its pages, view, --http)."""
    if not hasattr(has_dashboard, "answer"):
        has_dashboard.answer = _api.run("view", "--help").returncode == 0
    return has_dashboard.answer
