#!/usr/bin/env bash
# Makes the Debian package from a built folder and shows and checks it: the program, its menu entry
# (which desktop-file-validate must accept), its icon and the shipped catalogue are in it, the
# private platform library only in the program's own library folder, and its dependencies name the
# shared libraries' packages and the run-time plugins.
# Usage: scripts/package-check.sh [build-dir]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=$(cd "${1:-build}" && pwd)
fail() { echo "package-check: $*" >&2; exit 1; }

rm -f "$dir"/quorvel_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(compgen -G "$dir/quorvel_*.deb" | head -n1) || fail "cpack made no quorvel_*.deb"
dpkg-deb -I "$deb"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for file in usr/bin/quorvel usr/share/applications/quorvel.desktop usr/share/icons/hicolor/scalable/apps/quorvel.svg \
            usr/share/icons/hicolor/48x48/apps/quorvel.png usr/share/quorvel/PelmarOSX.sqlite \
            usr/include/promenta/CVCrossSelling2.h; do
  grep -q " \./$file\$" <<<"$contents" || fail "not in the package: /$file"
done
grep -Eq " \./usr/lib/([^/]+/)?quorvel/libquorvel_platform\.so\$" <<<"$contents" \
  || fail "not in the package: the platform library in /usr/lib/quorvel/"
! grep -E "libquorvel_platform\.so" <<<"$contents" | grep -Ev "/quorvel/libquorvel_platform\.so" \
  || fail "the private platform library is in the public library folder"
depends=$(dpkg-deb -f "$deb" Depends)
# From dpkg-shlibdeps (the libraries the program links), the libraries it loads on its first
# stream and the run-time plugins.
for package in libc6 libqt6widgets6 libavformat59 libavcodec59 libswresample4 libmp3lame0 libpulse0 libcurl4 qt6-qpa-plugins gstreamer1.0-plugins-bad; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/quorvel.desktop"
grep -qx "Exec=/usr/bin/quorvel" "$unpacked/usr/share/applications/quorvel.desktop" \
  || fail "the menu entry does not start /usr/bin/quorvel"
echo "package-check: $deb is complete"
