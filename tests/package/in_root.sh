#!/bin/sh
# Inside a fresh Debian 12 root: installs the package as a user does, says what apt added, then
# checks that tesmora-host knows its version and answers RTV1 on a pseudo-terminal as the
# build tree does, with nothing else set up.
#   in_root.sh PACKAGE VERSION
set -eu
deb=$1 version=$2

dpkg-query -W -f '${Package}\n' | sort >/tmp/before
cd "$(dirname "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$(basename "$deb")" >/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; exit 1; }
dpkg-query -W -f '${Package}\n' | sort >/tmp/after
echo "apt-get install added $(comm -13 /tmp/before /tmp/after | wc -l) packages:" \
  $(comm -13 /tmp/before /tmp/after)
echo "installed size: $(dpkg-query -W -f '${Installed-Size}' tesmora-host) KiB"

test "$(tesmora-host --version)" = "tesmora-host $version"

tesmora-host --pty --still >/tmp/host.out 2>&1 &
host=$!
for _ in $(seq 100); do
  grep -q '^serving on ' /tmp/host.out && break
  sleep 0.1
done
pty=$(sed -n 's/^serving on //p' /tmp/host.out)
[ -n "$pty" ] || { cat /tmp/host.out; kill "$host"; exit 1; }
stty -F "$pty" raw -echo
exec 3<>"$pty"
printf 'RTV1\r\n' >&3
reply=$(timeout 5 head -c 10 <&3 | od -An -c)
expected=$(printf '+25.3 C$\r\n' | od -An -c)
kill "$host"
wait "$host" || true
[ "$reply" = "$expected" ] || { echo "RTV1 answered: $reply" >&2; cat /tmp/host.out; exit 1; }
printf '%s\n' "RTV1 on $pty: +25.3 C\$\\r\\n"
