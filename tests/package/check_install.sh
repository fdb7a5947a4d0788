#!/bin/sh
# cmake --install into a fresh prefix, then that prefix moved elsewhere: the moved tesmora-host
# still finds its plug-in and its example scenarios (relative to itself), knows its version and
# gives the committed console transcript; the man page and the pages are where GNUInstallDirs
# puts them, every link between the pages resolves, and the man page's FILES are there.
#   check_install.sh CMAKE BUILD WORK VERSION SESSION TRANSCRIPT PLUGIN_DIR PYTHON LINK_CHECK
set -eu
cmake=$1 build=$2 work=$3 version=$4 session=$5 transcript=$6 plugin_dir=$7 python=$8
link_check=$9

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/prefix" --strip >/dev/null
mv "$work/prefix" "$work/moved"
root=$work/moved
host=$root/bin/tesmora-host

for file in bin/tesmora-host "$plugin_dir/Tesmora_Slave.so" share/man/man1/tesmora-host.1.gz \
    share/doc/tesmora-host/README.md share/doc/tesmora-host/docs/plugin.md \
    share/doc/tesmora-host/docs/options.md share/doc/tesmora-host/python/README.md \
    share/doc/tesmora-host/examples/test_bath_master.py share/tesmora-host/scenarios/warm-up.yaml; do
  [ -f "$root/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
"$python" "$link_check" "$root/share/doc/tesmora-host"
[ ! -e "$root/bin/Tesmora_Slave.so" ] || { echo "the plug-in is in bin/" >&2; exit 1; }

test "$("$host" --version)" = "tesmora-host $version"
"$host" --word 2=253 --flag 7=1 <"$session" >"$work/transcript"
diff -u "$transcript" "$work/transcript"
# An example scenario by name, from a folder that has none.
reply=$(cd "$work" && printf 'RTV1\n' | "$host" --scenario warm-up | sed -n 's/^< //p' | head -n 1)
[ "$reply" = '+20.0 C$\r\n' ] || { echo "--scenario warm-up: RTV1 answered $reply" >&2; exit 1; }
# The man page is the option table: every option --help lists is in it; its FILES are there.
man_text=$(gzip -dc "$root/share/man/man1/tesmora-host.1.gz")
printf '%s\n' "$man_text" | grep '^\.SH'
for section in FILES '"SEE ALSO"'; do
  printf '%s\n' "$man_text" | grep -qx ".SH $section" || { echo "no $section in the man page" >&2; exit 1; }
done
for file in $(printf '%s\n' "$man_text" | sed -n '/^\.SH FILES/,/^\.SH/s/^\.I //p'); do
  [ -e "$root/$file" ] || { echo "the man page's FILES names $file, not installed" >&2; exit 1; }
done
for option in $("$host" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
  printf '%s' "$man_text" | grep -q -- "$(printf '%s' "$option" | sed 's/-/\\\\-/g')" ||
    { echo "the man page lacks $option" >&2; exit 1; }
done
# Without its plug-in, an installed tesmora-host names the place the plug-in belongs.
cp -R "$root" "$work/without-plugin"
rm "$work/without-plugin/$plugin_dir/Tesmora_Slave.so"
if "$work/without-plugin/bin/tesmora-host" </dev/null 2>"$work/without-plugin.err"; then
  echo "tesmora-host ran without its plug-in" >&2
  exit 1
fi
grep -qF "$work/without-plugin/bin/../$plugin_dir/Tesmora_Slave.so" "$work/without-plugin.err" ||
  { cat "$work/without-plugin.err" >&2; exit 1; }
echo "installed and moved: $(du -sk "$root" | cut -f1) KiB in $root"
