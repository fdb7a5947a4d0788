#!/bin/sh
# Builds the Python client's wheel and sdist offline, with Debian's python3-build and its
# setuptools (no isolation), from a copy of PACKAGE_DIR in WORK (setuptools writes into the
# folder it builds, and LICENSE there is a link out of it), into DIST.
#   python_dist.sh PYTHON PACKAGE_DIR WORK DIST
set -eu
python=$1 package=$2 work=$3 dist=$4

rm -rf "$work" "$dist"
mkdir -p "$work"
cp -RL "$package" "$work/source"
rm -rf "$work/source/build" "$work/source"/*.egg-info "$work/source/tests"
"$python" -m build --no-isolation --sdist --wheel --outdir "$dist" "$work/source" \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
