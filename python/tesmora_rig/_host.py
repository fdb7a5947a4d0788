"""Where tesmora-host is: $TESMORA_HOST, then tesmora-host on PATH, then a build tree."""

import os
import pathlib
import shutil

# The build tree's presets, the usual one first.
_PRESETS = ("default", "release", "sanitize", "debug")


def _build_trees():
    here = pathlib.Path(__file__).resolve()
    # The package inside the repository (python/tesmora_rig), then the working directory's.
    for base in [here.parents[2], *pathlib.Path.cwd().resolve().parents, pathlib.Path.cwd()]:
        for preset in _PRESETS:
            yield base / "build" / preset / "tesmora-host"


def find_host():
    """The tesmora-host to start; FileNotFoundError saying where it looked."""
    named = os.environ.get("TESMORA_HOST")
    if named:
        if not os.access(named, os.X_OK):
            raise FileNotFoundError(f"$TESMORA_HOST is {named!r}, not an executable")
        return named
    on_path = shutil.which("tesmora-host")
    if on_path:
        return on_path
    for candidate in _build_trees():
        if os.access(candidate, os.X_OK):
            return str(candidate)
    raise FileNotFoundError(
        "no tesmora-host: set $TESMORA_HOST, put tesmora-host on PATH, or build the "
        "repository (cmake --preset default && cmake --build --preset default)")
