"""pytest plugin: the fixture `tesmora_rig`, a factory with the arguments of tesmora_rig.start.
Every rig it starts is stopped when the test ends; a failing test's report carries each rig's
stderr. With --tesmora-trace, the evidence of a test (each rig's recording, its stderr and its
trace page, from `tesmora-host view`) is kept in a folder named after the test. With
--tesmora-runner (or $TESMORA_RUNNER), every rig and its `view` run through that command, as
start(runner=) runs them.
`tesmora_shared_rig` takes the same arguments but keeps each rig for the session: a test that
asks for the rig another test had gets it reset, without a new process; its trace is the part
of that rig's recording from the test's reset on."""

from __future__ import annotations

import inspect
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from typing import Any, Callable, Dict, Generator, Iterator, List, Optional, Sequence, Tuple

import pytest

import tesmora_rig as api
from tesmora_rig._host import host_command

TRACE_MODES = ("off", "on", "retain-on-failure")


def pytest_collect_file(file_path: pathlib.Path,
                        parent: pytest.Collector) -> Optional[pytest.Collector]:
    """A campaign file (NAME.campaign.yaml) as a test for each of its cases."""
    if file_path.name.endswith(".campaign.yaml"):
        collector: CampaignFile = CampaignFile.from_parent(parent, path=file_path)
        return collector
    return None


class CampaignFile(pytest.File):
    """The campaign is run once, as it is collected, its cases side by side; each case's item
    then reports its result. `python3` in the master's command is the Python running pytest."""

    def collect(self) -> Iterator[pytest.Item]:
        env = dict(os.environ)
        env["PATH"] = os.pathsep.join([os.path.dirname(sys.executable), env.get("PATH", "")])
        try:
            results = api.campaign(self.path, env=env)
        except api.RigError as refused:
            # A build without campaigns (Windows) says so: the file is skipped, not an error.
            if "built without campaigns" in str(refused):
                pytest.skip(str(refused))
            raise
        for result in results:
            yield CampaignCase.from_parent(self, name=result.name, result=result)


class CampaignCase(pytest.Item):
    def __init__(self, *, result: api.CaseResult, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        self.result = result

    def runtest(self) -> None:
        if not self.result.held:
            raise CampaignFailure(self.result)

    def repr_failure(self, excinfo: pytest.ExceptionInfo[BaseException],
                     style: Optional[str] = None) -> str:
        if isinstance(excinfo.value, CampaignFailure):
            result = excinfo.value.result
            trace = f"\ntrace: {result.trace}" if result.trace else ""
            return f"{result.message}\n\n{result.evidence}{trace}"
        return str(super().repr_failure(excinfo))

    def reportinfo(self) -> Tuple[Any, Optional[int], str]:
        return self.path, None, f"campaign case {self.name}"


class CampaignFailure(Exception):
    def __init__(self, result: api.CaseResult) -> None:
        super().__init__(result.message)
        self.result = result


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


def _recorded(mode: str, extra_args: Sequence[Any], path: str) -> Tuple[List[str], Optional[str]]:
    """extra_args with a recording of the rig at `path` (or the test's own), when tracing."""
    given = [str(a) for a in extra_args]
    if mode == "off":
        return given, None
    if "--record" in given:
        return given, given[given.index("--record") + 1]
    return given + ["--record", path], path


def _from_reset(recording: str, offset: int) -> str:
    """A shared rig's recording as one test saw it: the instruments' start lines, then every
    line from the first whole-rig reset at or after byte `offset` (the test's) to the end."""
    with open(recording, "rb") as whole:
        text = whole.read()
    lines = text.splitlines(keepends=True)
    starts = []
    for line in lines:  # the instruments' start lines come before the first control command
        kind = json.loads(line).get("kind")
        if kind == "control":
            break
        if kind == "start":
            starts.append(line)
    at = 0
    for line in lines:
        if at >= offset and b'"reset"' in line:
            event = json.loads(line)
            if event.get("kind") == "control" and event.get("command") == "reset":
                return b"".join(starts).decode() + text[at:].decode()
        at += len(line)
    return text.decode()


class _Evidence:
    """What a test's rigs leave behind: recordings made in a scratch folder, kept on demand."""

    def __init__(self, config: pytest.Config, nodeid: str) -> None:
        self.mode: str = config.getoption("tesmora_trace")
        root: str = config.getoption("tesmora_trace_dir")
        self.folder = os.path.join(config.invocation_params.dir, root, _folder_name(nodeid))
        self.scratch = tempfile.mkdtemp(prefix="tesmora-trace-") if self.mode != "off" else ""
        # (rig, recording, for a shared rig the recording's size before the test's reset, the
        # command that runs its host)
        self.rigs: List[Tuple[api.Rig, Optional[str], Optional[int], List[str]]] = []

    def args(self, extra_args: Sequence[Any]) -> Tuple[List[str], Optional[str]]:
        """extra_args with a recording of the rig in the scratch folder (or the test's own)."""
        path = os.path.join(self.scratch, f"{len(self.rigs) + 1}.jsonl")
        return _recorded(self.mode, extra_args, path)

    def keep(self) -> List[str]:
        """Writes each rig's recording, stderr and trace page into the test's folder; the
        lines of the report section that names them."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        lines = []
        for number, (rig, recording, offset, command) in enumerate(self.rigs, 1):
            prefix = "" if len(self.rigs) == 1 else f"rig{number}-"
            kept = os.path.join(self.folder, prefix + "recording.jsonl")
            page = os.path.join(self.folder, prefix + "trace.html")
            with open(os.path.join(self.folder, prefix + "stderr.txt"), "w",
                      encoding="utf-8") as stderr:
                stderr.write(rig.stderr)
            if recording and os.path.exists(recording):
                if offset is None:
                    shutil.copyfile(recording, kept)
                else:
                    with open(kept, "w", encoding="utf-8") as part:
                        part.write(_from_reset(recording, offset))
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


def _test_evidence(request: pytest.FixtureRequest) -> _Evidence:
    """The test's evidence, one for both fixtures."""
    if not hasattr(request.node, "_tesmora_evidence"):
        request.node._tesmora_evidence = _Evidence(request.config, request.node.nodeid)
    evidence: _Evidence = request.node._tesmora_evidence
    return evidence


def _test_rigs(request: pytest.FixtureRequest) -> List[api.Rig]:
    """The rigs the test used, from both fixtures, for its report."""
    if not hasattr(request.node, "_tesmora_rigs"):
        request.node._tesmora_rigs = []
    rigs: List[api.Rig] = request.node._tesmora_rigs
    return rigs


@pytest.fixture
def tesmora_rig(request: pytest.FixtureRequest) -> Generator[Any, None, None]:
    rigs: List[api.Rig] = []
    used = _test_rigs(request)
    evidence = _test_evidence(request)

    def start(*args: Any, **kwargs: Any) -> api.Rig:
        call = inspect.signature(api.start).bind(*args, **kwargs)
        call.arguments["extra_args"], recording = evidence.args(call.arguments.get("extra_args", ()))
        command = _with_runner(request.config, call)
        rig = api.start(*call.args, **call.kwargs)
        rigs.append(rig)
        used.append(rig)
        evidence.rigs.append((rig, recording, None, command))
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


class _KeptRigs:
    """The session's shared rigs by their arguments, each with its recording when tracing."""

    def __init__(self, mode: str) -> None:
        self.mode = mode
        self.scratch = tempfile.mkdtemp(prefix="tesmora-shared-") if mode != "off" else ""
        self.rigs: Dict[str, Tuple[api.Rig, Optional[str]]] = {}


@pytest.fixture(scope="session")
def _tesmora_kept_rigs(pytestconfig: pytest.Config) -> Generator[_KeptRigs, None, None]:
    kept = _KeptRigs(pytestconfig.getoption("tesmora_trace"))
    yield kept
    for rig, _ in kept.rigs.values():
        rig.stop()
    if kept.scratch:
        shutil.rmtree(kept.scratch, ignore_errors=True)


@pytest.fixture
def tesmora_shared_rig(request: pytest.FixtureRequest,
                       _tesmora_kept_rigs: _KeptRigs) -> Callable[..., api.Rig]:
    used = _test_rigs(request)
    evidence = _test_evidence(request)
    kept = _tesmora_kept_rigs

    def start(*args: Any, **kwargs: Any) -> api.Rig:
        call = inspect.signature(api.start).bind(*args, **kwargs)
        command = _with_runner(request.config, call)
        key = repr((call.args, sorted(call.kwargs.items())))
        rig, recording = kept.rigs.get(key, (None, None))
        offset: Optional[int] = None  # a new rig: the whole recording is this test's
        if rig is None or rig.process.poll() is not None:
            path = os.path.join(kept.scratch, f"{len(kept.rigs) + 1}.jsonl")
            call.arguments["extra_args"], recording = _recorded(
                kept.mode, call.arguments.get("extra_args", ()), path)
            rig = api.start(*call.args, **call.kwargs)
            kept.rigs[key] = (rig, recording)
        else:
            offset = os.path.getsize(recording) if recording else None
            rig.reset()
        used.append(rig)
        evidence.rigs.append((rig, recording, offset, command))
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
