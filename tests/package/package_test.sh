#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, checked by the freedesktop
# and Debian validators, unpacked into a scratch root and started from there on a fresh account.
#   package_test.sh BUILD_DIR SAMPLEFILES
set -euo pipefail
build=$1
samplefiles=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/trassimo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb desktop-file-validate appstreamcli lintian update-mime-database; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# gzip instead of the release's xz: the same package, made in a third of the time.
start=$SECONDS
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
echo "package: $(basename "$deb") in $((SECONDS - start)) s"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps found the libraries the program links, and the run-time needs are declared.
for need in libqt6widgets6 libopenal1 libepoxy0 libegl-mesa0 libgl1-mesa-dri qt6-qpa-plugins; do
  [[ $depends == *"$need"* ]] || fail "Depends lacks $need"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
prefix=$root/usr/lib/trassimo
id=de.velmora.trassimo
[ -L "$root/usr/bin/trassimo" ] || fail "usr/bin/trassimo is no symbolic link"
[[ $(readlink "$root/usr/bin/trassimo") != /* ]] || fail "usr/bin/trassimo must link relatively"
[ "$(readlink -f "$root/usr/bin/trassimo")" = "$prefix/Trassimo" ] ||
  fail "usr/bin/trassimo does not lead to the program"
[ -x "$prefix/Trassimo" ] || fail "the program is not executable"
! find "$root" -name Launcher | grep -q . || fail "the launcher belongs to the medium, not the package"
# Everything the build puts beside the program (content packages, help, example layouts) is
# installed beside it.
for folder in Ressourcen Beispielanlagen; do
  [ -d "$build/bin/$folder" ] || continue
  (cd "$build/bin/$folder" && find . -type f) | while read -r file; do
    [ -f "$prefix/$folder/$file" ] || fail "$folder/$file is not in the package"
  done
done
for package in Datenbank Effekte Modelle Sounds Texturen; do
  [ -s "$prefix/Ressourcen/$package.kxp" ] || fail "Ressourcen/$package.kxp is missing"
done
[ -s "$prefix/Ressourcen/Hilfe/Inhalt.txt" ] || fail "the help pages are missing"
share=$root/usr/share
for file in applications/$id.desktop mime/packages/$id.xml metainfo/$id.metainfo.xml \
  icons/hicolor/scalable/apps/$id.svg man/man1/trassimo.1.gz doc/trassimo/copyright \
  doc/trassimo/changelog.gz; do
  [ -s "$share/$file" ] || fail "usr/share/$file is missing"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  file "$png" | grep -q "PNG image data, $size x $size," || fail "no $size px icon: $(file "$png")"
done

echo "--- desktop-file-validate"
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate failed"
echo "--- appstreamcli validate --no-net"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli failed"
echo "--- lintian (errors fail, warnings are listed)"
start=$SECONDS
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
echo "lintian: $((SECONDS - start)) s"

# A fresh account: no settings, data folder not yet there, nothing writable below the prefix
# needed (root may write anywhere, so the prefix is compared before and after instead).
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
"$root/usr/bin/trassimo" --help >"$work/help.txt" || fail "trassimo --help failed"
grep -q -- "--render" "$work/help.txt" || fail "trassimo --help does not name --render"

status=0
"$samplefiles" write "$work/files" || status=$?
if [ $status -eq 3 ]; then
  echo "no headless OpenGL here: the installed program is not started"
  exit 77
fi
[ $status -eq 0 ] || fail "samplefiles could not write the sample layout"

# The magic rules name both files by their content alone, and a different GUID is neither.
mkdir -p "$work/mime/mime/packages" "$work/mime/home"
cp "$share/mime/packages/$id.xml" "$work/mime/mime/packages/"
XDG_DATA_DIRS=$work/mime update-mime-database "$work/mime/mime"
cp "$work/files/Anlage.trp" "$work/files/project-without-extension"
cp "$work/files/Platte.tro" "$work/files/object-without-extension"
cp "$work/files/Anlage.trp" "$work/files/other-format"
printf '\x00' | dd of="$work/files/other-format" bs=1 seek=17 conv=notrunc status=none
for case in project-without-extension=application/x-trassimo-project \
  object-without-extension=application/x-trassimo-object; do
  got=$(XDG_DATA_DIRS=$work/mime XDG_DATA_HOME=$work/mime/home \
    "$samplefiles" mime "$work/files/${case%%=*}")
  [ "$got" = "${case#*=}" ] || fail "${case%%=*} is $got, not ${case#*=}"
done
got=$(XDG_DATA_DIRS=$work/mime XDG_DATA_HOME=$work/mime/home "$samplefiles" mime \
  "$work/files/other-format")
[[ $got != application/x-trassimo-* ]] || fail "a file of another format is taken for $got"

before=$(find "$root" -printf '%P %s %T@\n' | sort)
"$root/usr/bin/trassimo" --render "$work/files/Anlage.trp" "$work/Anlage.png" --size 320x240 ||
  fail "the installed trassimo --render failed"
file "$work/Anlage.png" | grep -q "PNG image data, 320 x 240," ||
  fail "no picture: $(file "$work/Anlage.png")"
# A frame that found its effects and textures shows the plate's wood and the floor, not one tone.
colours=$("$samplefiles" colours "$work/Anlage.png")
[ "$colours" -ge 64 ] || fail "the picture has only $colours colours"
# The nine example layouts of the first start's recent list are installed, and one of them opens
# and draws from the installed program.
for layout in "Märklin H0 klein" TRP_1 TRP_2 TRP_3 TRP_4 TRP_5 TRP_5_belebt TRP_6 TRP_7; do
  [ -s "$prefix/Beispielanlagen/$layout.trp" ] || fail "Beispielanlagen/$layout.trp is missing"
done
"$root/usr/bin/trassimo" --render "$prefix/Beispielanlagen/TRP_5.trp" "$work/TRP_5.png" \
  --size 320x240 || fail "the installed trassimo could not open an example layout"
colours=$("$samplefiles" colours "$work/TRP_5.png")
[ "$colours" -ge 64 ] || fail "the example layout's picture has only $colours colours"
# The planner with its window on the same fresh account: it comes up and keeps running (the
# timeout ends it), and still writes nothing below the prefix.
if [ -n "${DISPLAY:-}" ]; then
  status=0
  timeout 10 "$root/usr/bin/trassimo" >"$work/window.log" 2>&1 || status=$?
  [ $status -eq 124 ] || { cat "$work/window.log" >&2; fail "the planner ended with $status"; }
fi
[ "$(find "$root" -printf '%P %s %T@\n' | sort)" = "$before" ] ||
  fail "the program wrote below its install prefix"
echo "package test: passed"
