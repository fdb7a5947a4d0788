#!/bin/sh
# Installs the tesmora_rig package from the repository into a fresh virtual environment, as a
# user with only Debian's packages would (Debian's python3 with its site packages, setuptools
# without build isolation, nothing fetched), then runs the package's tests and the example
# suite with pytest against the rig in $TESMORA_HOST.
#   run_suites.sh WORK PACKAGE_DIR SUITE_DIR...
set -eu
work=$1 package=$2
shift 2

rm -rf "$work"
mkdir -p "$work"
# pip builds in the directory it is given: a copy keeps the source tree clean and lets two
# build trees run this at once.
cp -RL "$package" "$work/package"
rm -rf "$work/package/build" "$work/package"/*.egg-info

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/package"

# Run from the work directory, so that the installed package is imported, not the source.
cd "$work"
exec "$work/venv/bin/python" -m pytest -p no:cacheprovider -v "$@"
