#!/bin/sh
# The Python client as a user gets it: the wheel and the sdist the build made in DIST
# (cmake/python_dist.sh), with complete metadata, py.typed and type hints that mypy accepts;
# the wheel installed into a fresh venv then runs the example suite shipped in the install
# tree PREFIX against PREFIX's tesmora-host, found on PATH, with no TESMORA_HOST. The README's
# own line that builds the wheel works as written in a clone, with another python3 first on
# PATH and the clone's build/ folder beside python/.
#   check_wheel.sh PYTHON PACKAGE_DIR DIST WORK PREFIX README
set -eu
python=$1 package=$2 dist=$3 work=$4 prefix=$5 readme=$6

rm -rf "$work"
mkdir -p "$work"
line=$(grep '^/usr/bin/python3 -m build ' "$readme") ||
  { echo "$readme has no line that builds the wheel with /usr/bin/python3" >&2; exit 1; }
mkdir -p "$work/clone/build/default" "$work/other-python"
cp -RL "$package" "$work/clone/python"
rm -rf "$work/clone/python/build" "$work/clone/python"/*.egg-info
printf '#!/bin/sh\necho "another python3" >&2\nexit 1\n' >"$work/other-python/python3"
chmod +x "$work/other-python/python3"
(cd "$work/clone" && PATH="$work/other-python:$PATH" sh -ec "$line" >"$work/readme-build.log" 2>&1) ||
  { cat "$work/readme-build.log"; exit 1; }
ls "$work/clone/build/dist"/tesmora_rig-*-py3-none-any.whl >/dev/null
echo "the README's line built $(cd "$work/clone/build/dist" && ls)"
"$python" -m mypy --strict --allow-untyped-decorators --cache-dir "$work/mypy" \
  "$package/tesmora_rig"

"$python" - "$dist" <<'PY'
import email
import pathlib
import sys
import tarfile
import zipfile

dist = pathlib.Path(sys.argv[1])
(wheel,) = dist.glob("tesmora_rig-*-py3-none-any.whl")
(sdist,) = dist.glob("tesmora-rig-*.tar.gz") or dist.glob("tesmora_rig-*.tar.gz")
with zipfile.ZipFile(wheel) as archive:
    names = archive.namelist()
    (metadata_name,) = [n for n in names if n.endswith(".dist-info/METADATA")]
    metadata = email.message_from_bytes(archive.read(metadata_name))
for required in ("tesmora_rig/py.typed", "tesmora_rig/pytest_plugin.py"):
    assert required in names, f"{wheel.name} lacks {required}"
assert any(n.endswith(".dist-info/LICENSE") for n in names), f"{wheel.name} lacks LICENSE"
classifiers = metadata.get_all("Classifier")
for classifier in ("Framework :: Pytest", "Typing :: Typed", "License :: OSI Approved :: MIT License",
                   "Programming Language :: Python :: 3.11"):
    assert classifier in classifiers, f"no classifier {classifier!r}: {classifiers}"
for field in ("License", "Requires-Python", "Requires-Dist", "Description-Content-Type"):
    assert metadata.get(field), f"METADATA has no {field}"
with tarfile.open(sdist) as archive:
    sdist_names = [n.split("/", 1)[1] for n in archive.getnames() if "/" in n]
for required in ("LICENSE", "README.md", "pyproject.toml", "tesmora_rig/py.typed"):
    assert required in sdist_names, f"{sdist.name} lacks {required}"
print(f"{wheel.name}: {wheel.stat().st_size} bytes; {sdist.name}: {sdist.stat().st_size} bytes")
print(f"License: {metadata['License']}; Requires-Python: {metadata['Requires-Python']}")
PY

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index "$dist"/tesmora_rig-*.whl
cp -R "$prefix/share/doc/tesmora-host/examples" "$work/examples"
cd "$work"
env -u TESMORA_HOST PATH="$prefix/bin:$PATH" "$work/venv/bin/python" - "$prefix/bin/tesmora-host" <<'PY'
import sys
import tesmora_rig
found = tesmora_rig.find_host()
assert found == sys.argv[1], f"find_host() gives {found}, not the installed {sys.argv[1]}"
PY
exec env -u TESMORA_HOST PATH="$prefix/bin:$PATH" "$work/venv/bin/python" -m pytest \
  -p no:cacheprovider -q examples
