#!/bin/sh
# Builds the Debian package with CPack and checks it: its file name, that dpkg-shlibdeps found
# the runtime libraries it depends on, the files Debian requires where Debian keeps them, the
# links between its pages, and lintian with no error (its warnings and notes are printed).
#   check_deb.sh CPACK CPACK_CONFIG WORK FILE_NAME PLUGIN_DIR PYTHON LINK_CHECK
set -eu
cpack=$1 config=$2 work=$3 name=$4 plugin_dir=$5 python=$6 link_check=$7

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$config" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$work/$name
[ -f "$deb" ] || { echo "no $name; cpack made: $(ls "$work")" >&2; exit 1; }

dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libqt5core5a libboost-json1.81.0 libyaml-cpp0.7; do
  case ", $depends," in
    *", $library "* | *", $library,"*) ;;
    *) echo "Depends lacks $library: $depends" >&2; exit 1 ;;
  esac
done
dpkg-deb --contents "$deb" >"$work/contents"
for file in ./usr/bin/tesmora-host ./usr/$plugin_dir/Tesmora_Slave.so \
    ./usr/share/man/man1/tesmora-host.1.gz ./usr/share/doc/tesmora-host/copyright \
    ./usr/share/doc/tesmora-host/changelog.gz ./usr/share/doc/tesmora-host/README.md \
    ./usr/share/doc/tesmora-host/docs/plugin.md ./usr/share/tesmora-host/scenarios/warm-up.yaml; do
  grep -q " $file\$" "$work/contents" || { echo "the package lacks $file" >&2; exit 1; }
done
dpkg-deb --extract "$deb" "$work/extracted"
"$python" "$link_check" "$work/extracted/usr/share/doc/tesmora-host"
echo "$name: $(wc -c <"$deb") bytes"

lintian --fail-on error --info "$deb" >"$work/lintian.txt" 2>&1 && status=0 || status=$?
cat "$work/lintian.txt"
exit $status
