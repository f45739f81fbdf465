#!/usr/bin/env bash
# Makes the Debian packages from a built folder and shows and checks them: quorvel (the program,
# its menu entry, which desktop-file-validate must accept, its icon, manual pages and the shipped
# catalogue), libpromenta4 (the library, with the platform library in the program's own library
# folder only) and libpromenta-dev (header, link and CMake package); their dependencies; and
# lintian, which must report no error and no warning (each one that does not apply is overridden
# in the package, with its reason). As root it then installs the three packages together, runs
# the program and the catalogue tools, builds examples/promenta against the installed library and
# removes them again, leaving nothing behind.
# Usage: scripts/package-check.sh [build-dir]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source=$(pwd)
dir=$(cd "${1:-build}" && pwd)
fail() { echo "package-check: $*" >&2; exit 1; }

packages=(quorvel libpromenta4 libpromenta-dev)
for package in "${packages[@]}"; do rm -f "$dir/${package}"_*.deb; done
(cd "$dir" && cpack -G DEB)
declare -A deb contents
for package in "${packages[@]}"; do
  deb[$package]=$(compgen -G "$dir/${package}_*.deb" | head -n1) || fail "cpack made no ${package}_*.deb"
  dpkg-deb -I "${deb[$package]}"
  contents[$package]=$(dpkg-deb -c "${deb[$package]}")
  echo "${contents[$package]}"
done

# has <package> <path>...: each path is in that package.
has() {
  local package=$1 file
  shift
  for file in "$@"; do
    grep -q " \./$file\$" <<<"${contents[$package]}" || fail "not in $package: /$file"
  done
}
has quorvel usr/bin/quorvel usr/bin/quorvel-build-catalogue usr/bin/quorvel-generate-feed \
  usr/share/applications/quorvel.desktop usr/share/icons/hicolor/scalable/apps/quorvel.svg \
  usr/share/icons/hicolor/48x48/apps/quorvel.png usr/share/quorvel/PelmarOSX.sqlite \
  usr/lib/quorvel/libquorvel_analytics_web.so usr/share/man/man1/quorvel.1.gz \
  usr/share/man/man1/quorvel-build-catalogue.1.gz usr/share/man/man1/quorvel-generate-feed.1.gz
has libpromenta4 "usr/lib/libpromenta\.so\.4 -> libpromenta\.so\.4\.5\.1" usr/lib/libpromenta.so.4.5.1 \
  usr/lib/quorvel/libquorvel_platform.so
has libpromenta-dev usr/include/promenta/CVCrossSelling2.h "usr/lib/libpromenta\.so -> libpromenta\.so\.4" \
  usr/lib/cmake/Promenta/PromentaConfig.cmake usr/lib/cmake/Promenta/PromentaConfigVersion.cmake
for package in "${packages[@]}"; do
  has "$package" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz"
  # The platform library has no versioned interface: nothing of it in the public library folder.
  ! grep -E "libquorvel_platform\.so" <<<"${contents[$package]}" | grep -Ev "/quorvel/libquorvel_platform\.so\$" \
    || fail "the private platform library is in the public library folder"
done

# dependencies <package> <package it must depend on>...
dependencies() {
  local package=$1 depends wanted
  shift
  depends=$(dpkg-deb -f "${deb[$package]}" Depends)
  for wanted in "$@"; do
    grep -Eq "(^|, )$wanted( |,|$)" <<<"$depends" || fail "$package's Depends lacks $wanted: $depends"
  done
}
version=$(dpkg-deb -f "${deb[quorvel]}" Version)
# From dpkg-shlibdeps (the libraries the program and the library link), the libraries it loads on its first
# stream and the run-time plugins; each package of the library's own build at that very build.
dependencies quorvel "libpromenta4 \\(= $version\\)" libc6 libqt6widgets6 libavformat59 libavcodec59 libswresample4 \
  libmp3lame0 libcurl4 qt6-qpa-plugins gstreamer1.0-plugins-bad
dependencies libpromenta4 libc6 libqt6widgets6 libpulse0
dependencies libpromenta-dev "libpromenta4 \\(= $version\\)"
[[ "$(dpkg-deb --ctrl-tarfile "${deb[libpromenta4]}" | tar -xO ./shlibs)" == "libpromenta 4 libpromenta4 (>= $version)" ]] \
  || fail "libpromenta4's shlibs file does not name it for libpromenta.so.4"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "${deb[quorvel]}" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/quorvel.desktop"
grep -qx "Exec=/usr/bin/quorvel" "$unpacked/usr/share/applications/quorvel.desktop" \
  || fail "the menu entry does not start /usr/bin/quorvel"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh)"
# Overridden tags are shown (O:) with their reasons; the overrides' own tag lines fail nothing.
report=$(lintian --fail-on none --display-info --show-overrides "${deb[@]}" 2>&1) || { echo "$report"; fail "lintian did not run"; }
echo "$report"
! grep -E '^[EW]: ' <<<"$report" >/dev/null || fail "lintian found errors or warnings"
echo "package-check: lintian accepts ${packages[*]}"

# Installed together, run, removed.
if [[ $(id -u) -ne 0 ]]; then
  echo "package-check: not root, so the packages were not installed, run and removed"
  exit 0
fi
# is_installed <package>: dpkg knows it (installed, or its configuration files still there).
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -Eq 'ok (installed|config-files|half-)'; }
for package in "${packages[@]}"; do
  ! is_installed "$package" || fail "$package is installed already: remove it first (this check removes what it installs)"
done
export DEBIAN_FRONTEND=noninteractive
# apt waits for another apt or dpkg to finish rather than failing at once.
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=600)
install_packages() { "${apt[@]}" install --no-install-recommends "${deb[@]}"; }
install_packages || { "${apt[@]}" update && install_packages; } || fail "the packages do not install together"
trap '"${apt[@]}" purge "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$unpacked"' EXIT
for package in "${packages[@]}"; do dpkg -L "$package"; done | sort -u >"$unpacked/installed"

# dpkg's ldconfig trigger ran: the loader knows the library.
ldconfig -p | grep -Eq "libpromenta\.so\.4 .*=> (/usr)?/lib/libpromenta\.so\.4$" || fail "the loader's cache lacks libpromenta.so.4"
for binary in /usr/bin/quorvel /usr/bin/quorvel-build-catalogue /usr/lib/quorvel/libquorvel_analytics_web.so; do
  ! ldd "$binary" | grep "not found" || fail "$binary lacks a library"
done

# The program with a fresh home, offscreen: it copies the shipped catalogue, and SIGTERM ends it
# with status 0.
home=$unpacked/home
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen \
  quorvel 2>"$unpacked/quorvel.log" &
pid=$!
for _ in $(seq 600); do
  [[ -f "$home/data/PelmarOSX/PelmarOSX.sqlite" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep 2
kill -0 "$pid" 2>/dev/null || { cat "$unpacked/quorvel.log"; fail "the installed program ended by itself"; }
[[ -f "$home/data/PelmarOSX/PelmarOSX.sqlite" ]] || { kill -KILL "$pid"; cat "$unpacked/quorvel.log"; fail "the installed program copied no catalogue"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || { cat "$unpacked/quorvel.log"; fail "the installed program ended with status $status on SIGTERM"; }

# The catalogue tools: a feed, and the catalogue built from it with the installed schema.
quorvel-generate-feed 20 1 "$unpacked/feed.json" || fail "quorvel-generate-feed failed"
quorvel-build-catalogue /usr/share/quorvel/PelmarOSX_InitScript.sql "$unpacked/feed.json" "$unpacked/catalogue.sqlite" 1 \
  || fail "quorvel-build-catalogue failed"

# A program of one's own against the development package.
cmake -S "$source/examples/promenta" -B "$unpacked/example" -G Ninja >/dev/null || fail "examples/promenta does not configure"
cmake --build "$unpacked/example" >/dev/null || fail "examples/promenta does not build"
ldd "$unpacked/example/promenta-example" | grep -Eq "libpromenta\.so\.4 => (/usr)?/lib/libpromenta\.so\.4 " \
  || fail "examples/promenta does not load the installed library"
! ldd "$unpacked/example/promenta-example" | grep "not found" || fail "examples/promenta lacks a library"

"${apt[@]}" purge "${packages[@]}" || fail "the packages do not remove"
trap 'rm -rf "$unpacked"' EXIT
for package in "${packages[@]}"; do
  ! is_installed "$package" || fail "$package is still installed"
done
while read -r path; do
  [[ -d "$path" && ! -L "$path" ]] && continue  # folders are checked below: others share some
  [[ ! -e "$path" && ! -L "$path" ]] || fail "left behind after removal: $path"
done <"$unpacked/installed"
for folder in /usr/lib/quorvel /usr/share/quorvel /usr/include/promenta /usr/lib/cmake/Promenta \
              /usr/share/doc/quorvel /usr/share/doc/libpromenta4 /usr/share/doc/libpromenta-dev; do
  [[ ! -e "$folder" ]] || fail "left behind after removal: $folder"
done
! ldconfig -p | grep -q "libpromenta\.so" || fail "the loader's cache still has libpromenta after removal"
echo "package-check: ${packages[*]} $version are complete, install together, run and remove cleanly"
