"""pytest plugin: the fixture `tesmora_rig`, a factory with the arguments of tesmora_rig.start.
Every rig it starts is stopped when the test ends; a failing test's report carries each rig's
stderr. `tesmora_shared_rig` takes the same arguments but keeps each rig for the session: a
test that asks for the rig another test had gets it reset, without a new process."""

import pytest

import tesmora_rig as api


@pytest.fixture
def tesmora_rig(request):
    rigs = []
    request.node._tesmora_rigs = rigs

    def start(*args, **kwargs):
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


@pytest.fixture(scope="session")
def _tesmora_kept_rigs():
    kept = {}
    yield kept
    for rig in kept.values():
        rig.stop()


@pytest.fixture
def tesmora_shared_rig(request, _tesmora_kept_rigs):
    request.node._tesmora_rigs = rigs = []

    def start(*args, **kwargs):
        key = repr((args, sorted(kwargs.items())))
        rig = _tesmora_kept_rigs.get(key)
        if rig is None or rig.process.poll() is not None:
            rig = _tesmora_kept_rigs[key] = api.start(*args, **kwargs)
        else:
            rig.reset()
        rigs.append(rig)
        return rig

    return start


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if not report.failed:
        return
    for number, rig in enumerate(getattr(item, "_tesmora_rigs", ()), 1):
        report.sections.append((f"tesmora-host {number} stderr", rig.stderr or "(nothing)\n"))
