"""pytest plugin: the fixture `tesmora_rig`, a factory with the arguments of tesmora_rig.start.
Every rig it starts is stopped when the test ends; a failing test's report carries each rig's
stderr. With --tesmora-trace, the evidence of a test (each rig's recording, its stderr and its
trace page, from `tesmora-host view`) is kept in a folder named after the test. With
--tesmora-runner (or $TESMORA_RUNNER), every rig and its `view` run through that command, as
start(runner=) runs them.
`tesmora_shared_rig` takes the same arguments but keeps each rig for the session: a test that
asks for the rig another test had gets it reset, without a new process."""

from __future__ import annotations

from __future__ import annotations

import inspect
import os
import re
import shlex
import shutil
import subprocess
import tempfile
from typing import Any, Callable, Dict, Generator, List, Optional, Sequence, Tuple

import pytest

import tesmora_rig as api
from tesmora_rig._host import host_command

TRACE_MODES = ("off", "on", "retain-on-failure")


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tesmora", "the Tesmora rig")
    group.addoption("--tesmora-trace", choices=TRACE_MODES, default="off",
                    help="keep each test's rig recording, stderr and trace page: off (default), "
                         "on (every test) or retain-on-failure")
    group.addoption("--tesmora-trace-dir", default="tesmora-traces", metavar="DIR",
                    help="where the traces go, a folder per test (default: tesmora-traces)")
    group.addoption("--tesmora-runner", default=None, metavar="COMMAND",
                    help="what runs tesmora-host, split into words as a POSIX shell splits "
                         "them: wine for tesmora-host.exe on Linux (default: $TESMORA_RUNNER)")


class _Evidence:
    """What a test's rigs leave behind: recordings made in a scratch folder, kept on demand."""

    def __init__(self, config: pytest.Config, nodeid: str) -> None:
        self.mode: str = config.getoption("tesmora_trace")
        root: str = config.getoption("tesmora_trace_dir")
        self.folder = os.path.join(config.invocation_params.dir, root, _folder_name(nodeid))
        self.scratch = tempfile.mkdtemp(prefix="tesmora-trace-") if self.mode != "off" else ""
        self.rigs: List[Tuple[api.Rig, Optional[str], List[str]]] = []  # (rig, recording, command)

    def args(self, extra_args: Sequence[Any]) -> Tuple[List[str], Optional[str]]:
        """extra_args with a recording of the rig in the scratch folder (or the test's own)."""
        given = [str(a) for a in extra_args]
        if self.mode == "off":
            return given, None
        if "--record" in given:
            return given, given[given.index("--record") + 1]
        recording = os.path.join(self.scratch, f"{len(self.rigs) + 1}.jsonl")
        return given + ["--record", recording], recording

    def keep(self) -> List[str]:
        """Writes each rig's recording, stderr and trace page into the test's folder; the
        lines of the report section that names them."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        lines = []
        for number, (rig, recording, command) in enumerate(self.rigs, 1):
            prefix = "" if len(self.rigs) == 1 else f"rig{number}-"
            kept = os.path.join(self.folder, prefix + "recording.jsonl")
            page = os.path.join(self.folder, prefix + "trace.html")
            with open(os.path.join(self.folder, prefix + "stderr.txt"), "w",
                      encoding="utf-8") as stderr:
                stderr.write(rig.stderr)
            if recording and os.path.exists(recording):
                shutil.copyfile(recording, kept)
                # The rig's messages are UTF-8; a byte that is not is shown, not fatal.
                viewed = subprocess.run([*command, "view", kept, "-o", page], capture_output=True,
                                        encoding="utf-8", errors="replace")
                lines.append(page if viewed.returncode == 0 else
                             f"{kept} (no trace page: {viewed.stderr.strip()})")
            else:
                lines.append(f"{kept}: the rig recorded nothing")
        return lines

    def close(self) -> None:
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)


def _with_runner(config: pytest.Config, call: inspect.BoundArguments) -> List[str]:
    """The call with --tesmora-runner's words as its runner where it names none; the command
    that starts its host."""
    option = config.getoption("tesmora_runner")
    if option and not call.arguments.get("runner"):
        call.arguments["runner"] = shlex.split(option)
    return host_command(call.arguments.get("host"), call.arguments.get("runner", ()))


def _folder_name(nodeid: str) -> str:
    """tests/test_x.py::test_y[a/b] as tests-test_x.py-test_y-a-b: one safe name a test, the
    same file name in two folders kept apart."""
    name = re.sub(r"[^\w.]+", "-", nodeid).strip("-.")
    return name[:200] or "test"


@pytest.fixture
def tesmora_rig(request: pytest.FixtureRequest) -> Generator[Any, None, None]:
    rigs: List[api.Rig] = []
    request.node._tesmora_rigs = rigs
    evidence = request.node._tesmora_evidence = _Evidence(request.config, request.node.nodeid)

    def start(*args: Any, **kwargs: Any) -> api.Rig:
        call = inspect.signature(api.start).bind(*args, **kwargs)
        call.arguments["extra_args"], recording = evidence.args(call.arguments.get("extra_args", ()))
        command = _with_runner(request.config, call)
        rig = api.start(*call.args, **call.kwargs)
        rigs.append(rig)
        evidence.rigs.append((rig, recording, command))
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
def _tesmora_kept_rigs() -> Generator[Dict[str, api.Rig], None, None]:
    kept: Dict[str, api.Rig] = {}
    yield kept
    for rig in kept.values():
        rig.stop()


@pytest.fixture
def tesmora_shared_rig(request: pytest.FixtureRequest,
                       _tesmora_kept_rigs: Dict[str, api.Rig]) -> Callable[..., api.Rig]:
    rigs: List[api.Rig] = []
    request.node._tesmora_rigs = rigs

    def start(*args: Any, **kwargs: Any) -> api.Rig:
        call = inspect.signature(api.start).bind(*args, **kwargs)
        _with_runner(request.config, call)
        key = repr((call.args, sorted(call.kwargs.items())))
        rig = _tesmora_kept_rigs.get(key)
        if rig is None or rig.process.poll() is not None:
            rig = _tesmora_kept_rigs[key] = api.start(*call.args, **call.kwargs)
        else:
            rig.reset()
        rigs.append(rig)
        return rig

    return start


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item,
                              call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    evidence = getattr(item, "_tesmora_evidence", None)
    if report.failed:
        setattr(item, "_tesmora_failed", True)
        for number, rig in enumerate(getattr(item, "_tesmora_rigs", ()), 1):
            report.sections.append((f"tesmora-host {number} stderr", rig.stderr or "(nothing)\n"))
    if evidence is None or evidence.mode == "off":
        return
    failed = getattr(item, "_tesmora_failed", False)
    # A failure's report names the trace; at the end of the test, with every rig stopped, it
    # is written again whole, or removed when the test passed and only failures keep theirs.
    if report.when == "call" and failed and evidence.rigs:
        report.sections.append(("tesmora-host trace", "\n".join(evidence.keep()) + "\n"))
    if report.when == "teardown":
        if (failed or evidence.mode == "on") and evidence.rigs:
            lines = evidence.keep()
            if report.failed:
                report.sections.append(("tesmora-host trace", "\n".join(lines) + "\n"))
        else:
            # What an earlier run of this test left would be taken for this run's.
            shutil.rmtree(evidence.folder, ignore_errors=True)
        evidence.close()
