"""The Windows archive's quick start (docs/WINDOWS.md, "Quick start"), run from the unpacked
archive alone under wine: every link between its pages resolves inside it, and each line of
the quick start is carried out. tesmora-host.exe runs under wine with no DLL search path but
its own folder; the Python steps use this machine's Python, with the archive's wheel, and the
client finds tesmora-host.exe through $TESMORA_HOST, where on Windows it takes it from PATH.

    check_windows_quick_start.py ARCHIVE WORK WINE WINEPREFIX
"""

import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import zipfile

archive, work, wine, prefix = sys.argv[1:5]
work = pathlib.Path(work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
with zipfile.ZipFile(archive) as zipped:
    zipped.extractall(work)
(top,) = [entry for entry in work.iterdir() if entry.is_dir()]

LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
broken = []
for page in sorted(top.rglob("*.md")):
    for target in LINK.findall(page.read_text()):
        if "://" not in target and not (page.parent / target).resolve().is_relative_to(top):
            broken.append(f"{page.relative_to(top)}: {target} leaves the archive")
        elif "://" not in target and not (page.parent / target).exists():
            broken.append(f"{page.relative_to(top)}: {target} is not in the archive")
if broken:
    sys.exit("\n".join(broken))

# tesmora-host.exe as the quick start runs it: from the unpacked folder, DLLs from there only.
wrappers = work / "wrappers"
wrappers.mkdir()
host = wrappers / "tesmora-host.exe"
host.write_text(
    "#!/bin/sh\n"
    f'export WINEPREFIX="{prefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=\n'
    "unset WINEPATH\n"
    f'exec "{wine}" "{top / "tesmora-host.exe"}" "$@"\n')
host.chmod(host.stat().st_mode | stat.S_IXUSR)

guide = (top / "docs" / "WINDOWS.md").read_text()
steps = guide.split("\n## Quick start\n", 1)[1].split("```bat\n", 1)[1].split("```", 1)[0]
venv = work / "venv"
environment = dict(os.environ, TESMORA_HOST=str(host))
environment.pop("TESMORA_WINE_RUN", None)


def run(command, **options):
    print("$", " ".join(str(part) for part in command), flush=True)
    subprocess.run(command, cwd=top, check=True, **options)


for step in steps.splitlines():
    words = step.split()
    if words[0] == "tesmora-host.exe":
        run([host, *words[1:]])
    elif words == ["py", "-m", "venv", "venv"]:
        # Debian's pytest and pyserial stand in for the ones pip fetches on Windows.
        run([sys.executable, "-m", "venv", "--system-site-packages", venv])
    elif words[:4] == ["venv\\Scripts\\python", "-m", "pip", "install"]:
        wheels = [word.replace("\\", "/") for word in words[4:] if word.endswith(".whl")]
        run([venv / "bin" / "python", "-m", "pip", "install", "--quiet", "--no-index", *wheels])
    elif words == ["set", "PATH=%CD%;%PATH%"]:
        pass  # $TESMORA_HOST above
    elif words[:3] == ["venv\\Scripts\\python", "-m", "pytest"]:
        run([venv / "bin" / "python", "-m", "pytest", "-p", "no:cacheprovider", "-v",
             *[word.replace("\\", "/") for word in words[3:]]], env=environment)
    else:
        sys.exit(f"docs/WINDOWS.md: a quick start step this check does not know: {step}")
print(f"{archive}: the quick start ran from {top}")
