#!/usr/bin/env bash
# The program as a user installs it: installs the build into a temporary prefix and checks what a
# desktop needs (program, menu entry that desktop-file-validate accepts, icon in every size, the
# library's header and package file); then moves the prefix, hides the build and source folders (a
# private mount namespace with empty folders over them), starts the installed `quorvel` offscreen
# with a fresh home and ends it with SIGTERM, which must give status 0.
#
# installed_program_test.sh <build folder> <source folder> [cmake command]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cmake=${3:-cmake}
temp=${TMPDIR:-/tmp}
for hidden in "$build" "$source"; do
  [[ "$(cd "$temp" && pwd)/" == "$hidden/"* ]] && temp=/tmp  # the prefix must not be hidden with them
done
scratch=$(mktemp -d "$temp/quorvel-installed.XXXXXX")

trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
cd "$scratch/prefix"
libdir=$(dirname "$(compgen -G 'lib*/libpromenta.so.*' | head -n1)")
[[ "$libdir" != . ]] || fail "not installed: libpromenta.so"
for file in bin/quorvel share/applications/quorvel.desktop share/icons/hicolor/scalable/apps/quorvel.svg \
            share/quorvel/PelmarOSX.sqlite include/promenta/CVCrossSelling2.h "$libdir/libquorvel_platform.so" \
            "$libdir/cmake/Promenta/PromentaConfig.cmake" "$libdir/cmake/Promenta/PromentaConfigVersion.cmake"; do
  [[ -e "$file" ]] || fail "not installed: $file"
done

# Each PNG of the theme is as large as its folder says (width and height from the PNG header).
for size in 16 22 24 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/quorvel.png
  [[ -f "$png" ]] || fail "not installed: $png"
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [[ "$width $height" == "$size $size" ]] || fail "$png is ${width}x${height}"
done

entry=share/applications/quorvel.desktop
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed (desktop-file-utils)"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
grep -qx "Exec=$scratch/prefix/bin/quorvel" "$entry" || fail "the menu entry does not start the installed program: $(grep ^Exec "$entry")"
grep -qx "Icon=quorvel" "$entry" || fail "the menu entry names another icon: $(grep ^Icon "$entry")"
cd /

mv "$scratch/prefix" "$scratch/moved"
prefix=$scratch/moved
home=$scratch/home
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
       XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Sanitizer builds: what libraries keep to the end of the process stays out of the leak report.
printf 'leak:libdbus-1.so\nleak:libcrypto.so\n' >"$scratch/lsan.supp"
export LSAN_OPTIONS="suppressions=$scratch/lsan.supp ${LSAN_OPTIONS:-}"

run() {
  local log=$scratch/quorvel.log status=0
  "$prefix/bin/quorvel" 2>"$log" &
  local pid=$!
  for _ in $(seq 1200); do
    grep -q "status item shown" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "status item shown" "$log" || { kill -KILL "$pid" 2>/dev/null; cat "$log"; echo "the installed program did not show its item"; return 1; }
  # Nothing it mapped comes from the build or the source folder.
  if grep -F -e "$build/" -e "$source/" "/proc/$pid/maps"; then
    kill -KILL "$pid"; echo "the installed program maps files of the build"; return 1
  fi
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [[ $status == 0 ]] || { cat "$log"; echo "the installed program ended with status $status on SIGTERM"; return 1; }
}

if unshare --user --map-root-user --mount true 2>/dev/null; then
  export -f run
  export prefix scratch build source
  unshare --user --map-root-user --mount bash -c \
    'for folder in "$@"; do mount -t tmpfs hidden "$folder"; done && run' bash "$build" "$source"
else
  echo "no mount namespace here: the build folder stays visible; the prefix was still moved"
  run
fi
[[ -f "$XDG_DATA_HOME/PelmarOSX/PelmarOSX.sqlite" ]] || fail "no working copy of the catalogue under XDG_DATA_HOME"
echo "installed program started from $prefix and ended with status 0"
