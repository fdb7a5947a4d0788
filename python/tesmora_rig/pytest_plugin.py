"""pytest plugin: the fixture `tesmora_rig`, a factory with the arguments of tesmora_rig.start.
Every rig it starts is stopped when the test ends; a failing test's report carries each rig's
stderr."""

from __future__ import annotations

from typing import Any, Generator, List

import pytest

import tesmora_rig as api


@pytest.fixture
def tesmora_rig(request: pytest.FixtureRequest) -> Generator[Any, None, None]:
    rigs: List[api.Rig] = []
    request.node._tesmora_rigs = rigs

    def start(*args: Any, **kwargs: Any) -> api.Rig:
        rig = api.start(*args, **kwargs)
        rigs.append(rig)
        return rig

    yield start
    failures = []
    for rig in rigs:
        try:
            rig.stop()
        except api.RigError as error:
            failures.append(str(error))
    if failures:
        pytest.fail("\n".join(failures), pytrace=False)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item,
                              call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    if not report.failed:
        return
    for number, rig in enumerate(getattr(item, "_tesmora_rigs", ()), 1):
        report.sections.append((f"tesmora-host {number} stderr", rig.stderr or "(nothing)\n"))
