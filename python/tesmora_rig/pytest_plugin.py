"""pytest plugin: the fixture `tesmora_rig`, a factory with the arguments of tesmora_rig.start.
Every rig it starts is stopped when the test ends; a failing test's report carries each rig's
stderr. With --tesmora-trace, the evidence of a test (each rig's recording, its stderr and its
trace page, from `tesmora-host view`) is kept in a folder named after the test.
`tesmora_shared_rig` takes the same arguments but keeps each rig for the session: a test that
asks for the rig another test had gets it reset, without a new process."""

from __future__ import annotations

from __future__ import annotations

import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
from typing import Any, Callable, Dict, Generator, Iterator, List, Optional, Sequence, Tuple

import pytest

import tesmora_rig as api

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
        for result in api.campaign(self.path, env=env):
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


class _Evidence:
    """What a test's rigs leave behind: recordings made in a scratch folder, kept on demand."""

    def __init__(self, config: pytest.Config, nodeid: str) -> None:
        self.mode: str = config.getoption("tesmora_trace")
        root: str = config.getoption("tesmora_trace_dir")
        self.folder = os.path.join(config.invocation_params.dir, root, _folder_name(nodeid))
        self.scratch = tempfile.mkdtemp(prefix="tesmora-trace-") if self.mode != "off" else ""
        self.rigs: List[Tuple[api.Rig, Optional[str]]] = []  # (rig, recording)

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
        for number, (rig, recording) in enumerate(self.rigs, 1):
            prefix = "" if len(self.rigs) == 1 else f"rig{number}-"
            kept = os.path.join(self.folder, prefix + "recording.jsonl")
            page = os.path.join(self.folder, prefix + "trace.html")
            with open(os.path.join(self.folder, prefix + "stderr.txt"), "w") as stderr:
                stderr.write(rig.stderr)
            if recording and os.path.exists(recording):
                shutil.copyfile(recording, kept)
                viewed = subprocess.run([rig.args[0], "view", kept, "-o", page],
                                        capture_output=True, text=True)
                lines.append(page if viewed.returncode == 0 else
                             f"{kept} (no trace page: {viewed.stderr.strip()})")
            else:
                lines.append(f"{kept}: the rig recorded nothing")
        return lines

    def close(self) -> None:
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)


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
        rig = api.start(*call.args, **call.kwargs)
        rigs.append(rig)
        evidence.rigs.append((rig, recording))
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
