#!/bin/sh
# Inside a fresh Debian 12 root, as root without sudo: the README's own install lines ("Running
# it"), taken from the README the package installs, run as written in the folder holding the
# package and the wheel (apt answering yes), the example suite included; then what the package
# installed: its pages, its man page's sections, tesmora-host's version, an example scenario
# by name, and RTV1 answered on a pseudo-terminal as the build tree answers it.
#   in_root.sh PACKAGE VERSION
set -eu
deb=$1 version=$2
readme=./usr/share/doc/tesmora-host/README.md

dpkg-query -W -f '${Package}\n' | sort >/tmp/before
cd "$(dirname "$deb")"
dpkg-deb --fsys-tarfile "$deb" | tar -xO "$readme" |
  awk '/^#### Running it$/ { section = 1 } section && /^```sh$/ { block = 1; next }
       block && /^```$/ { exit } block' >/tmp/steps
[ -s /tmp/steps ] || { echo "$readme has no install lines under \"Running it\"" >&2; exit 1; }
printf 'APT::Get::Assume-Yes "true";\nDpkg::Use-Pty "false";\n' >/tmp/apt-yes.conf
while IFS= read -r step; do
  echo "\$ $step"
  APT_CONFIG=/tmp/apt-yes.conf DEBIAN_FRONTEND=noninteractive sh -ec "$step" </dev/null >/tmp/step.log 2>&1 ||
    { cat /tmp/step.log; exit 1; }
  tail -n 3 /tmp/step.log
done </tmp/steps
dpkg-query -W -f '${Package}\n' | sort >/tmp/after
echo "apt-get install added $(comm -13 /tmp/before /tmp/after | wc -l) packages"
echo "installed size: $(dpkg-query -W -f '${Installed-Size}' tesmora-host) KiB"

echo "pages:" $(cd /usr/share/doc/tesmora-host && find . -name '*.md' | sort)
sections=$(gzip -dc /usr/share/man/man1/tesmora-host.1.gz | sed -n 's/^\.SH //p' | tr '\n' ' ')
echo "man page sections: $sections"
for section in FILES '"SEE ALSO"'; do
  case " $sections" in *" $section "*) ;; *) echo "no $section in the man page" >&2; exit 1 ;; esac
done
test "$(tesmora-host --version)" = "tesmora-host $version"
cd /
reply=$(printf 'RTV1\n' | tesmora-host --scenario warm-up | sed -n 's/^< //p' | head -n 1)
[ "$reply" = '+20.0 C$\r\n' ] || { echo "--scenario warm-up: RTV1 answered $reply" >&2; exit 1; }
printf "%s\n" "--scenario warm-up from /: RTV1 answered $reply"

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
