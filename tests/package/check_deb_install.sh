#!/bin/sh
# A fresh Debian 12 root, made by mmdebstrap from this machine's apt sources, with the package
# and the wheel in /root, where in_root.sh runs the README's install lines (apt-get pulls in the
# runtime libraries) and checks the installed tesmora-host. The packages apt downloads are kept
# in CACHE for the next run.
#   check_deb_install.sh PACKAGE CACHE IN_ROOT VERSION WHEEL
set -eu
deb=$1 cache=$2 in_root=$3 version=$4 wheel=$5
name=$(basename "$deb")

mkdir -p "$cache"
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
exec mmdebstrap --variant=apt --quiet --aptopt='Acquire::Check-Valid-Until "false"' \
  --skip=essential/unlink \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
  --setup-hook="sync-in '$cache' /var/cache/apt/archives" \
  --customize-hook="upload '$deb' '/root/$name'" \
  --customize-hook="upload '$wheel' '/root/$(basename "$wheel")'" \
  --customize-hook="upload '$in_root' /root/in_root.sh" \
  --customize-hook="chroot \"\$1\" sh /root/in_root.sh '/root/$name' '$version'" \
  --customize-hook="sync-out /var/cache/apt/archives '$cache'" \
  bookworm /dev/null "$sources"
