"""Where tesmora-host is: $TESMORA_HOST, then tesmora-host on PATH (where the Debian package
and cmake --install put it), then a build tree of the repository; and what runs it: the
runner given, else $TESMORA_RUNNER (wine, for tesmora-host.exe on Linux)."""

from __future__ import annotations

import os
import pathlib
import shlex
import shutil
import sys
from typing import Iterator, List, Optional, Sequence

# The build tree's presets, the usual one first; on Windows, the Windows build's.
if sys.platform == "win32":
    _PRESETS, _EXECUTABLE = ("windows-rig",), "tesmora-host.exe"
else:
    _PRESETS, _EXECUTABLE = ("default", "release", "sanitize", "debug"), "tesmora-host"


def _build_trees() -> Iterator[pathlib.Path]:
    here = pathlib.Path(__file__).resolve()
    working = pathlib.Path.cwd().resolve()
    # The repository the package is in (python/tesmora_rig), then the working directory, then
    # the folders above it.
    bases: List[pathlib.Path] = [here.parents[2], working, *working.parents]
    for base in bases:
        for preset in _PRESETS:
            yield base / "build" / preset / _EXECUTABLE


def find_host() -> str:
    """The tesmora-host to start; FileNotFoundError saying where it looked."""
    named = os.environ.get("TESMORA_HOST")
    if named:
        if not os.access(named, os.X_OK):
            raise FileNotFoundError(f"$TESMORA_HOST is {named!r}, not an executable")
        return named
    on_path = shutil.which("tesmora-host")
    if on_path:
        return on_path
    trees = list(dict.fromkeys(_build_trees()))
    for candidate in trees:
        if os.access(candidate, os.X_OK):
            return str(candidate)
    path = os.environ.get("PATH", "")
    searched = ", ".join(path.split(os.pathsep)) if path else "(PATH is empty)"
    raise FileNotFoundError(
        "no tesmora-host: $TESMORA_HOST is not set; not on PATH (" + searched + "); not in a "
        "build tree (" + ", ".join(str(tree) for tree in trees) + "). Install it (the Debian "
        "package, or the Windows archive's folder on PATH), set $TESMORA_HOST, or build the "
        "repository (cmake --preset default && cmake --build --preset default)")


def host_command(host: Optional[str] = None, runner: Sequence[str] = ()) -> List[str]:
    """The words that start tesmora-host: the runner's, then the host (default: find_host()).
    With no runner given, $TESMORA_RUNNER's words, split as a POSIX shell splits them."""
    words = list(runner) or shlex.split(os.environ.get("TESMORA_RUNNER", ""))
    return [*words, host or find_host()]
