#!/usr/bin/env bash
# The program as a user installs it: installs the build into a temporary prefix and checks what a
# desktop needs (program, menu entry that desktop-file-validate accepts, icon in every size, the
# library's header and package file, the private platform library in lib/quorvel/ and not in the
# public library folder); then moves the prefix, hides the build and source folders (a
# private mount namespace with empty folders over them, and no network but its own loopback),
# starts the installed `quorvel` offscreen with a fresh home and ends it with SIGTERM, which must
# give status 0. Where Xvfb and xdotool are installed, it starts it once more on an X server of its
# own and chooses "Start at login" in the first-run window: the autostart entry must start the
# installed (moved) program.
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
            share/quorvel/PelmarOSX.sqlite include/promenta/CVCrossSelling2.h "$libdir/quorvel/libquorvel_platform.so" \
            "$libdir/cmake/Promenta/PromentaConfig.cmake" "$libdir/cmake/Promenta/PromentaConfigVersion.cmake"; do
  [[ -e "$file" ]] || fail "not installed: $file"
done
# The platform library has no versioned interface of its own: nothing of it in the public folder.
private=$(compgen -G "$libdir/libquorvel_platform.so*" || true)
[[ -z "$private" ]] || fail "the private platform library is in the public library folder: $private"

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
# Sanitizer builds: what libraries keep to the end of the process stays out of the leak report.
printf 'leak:libdbus-1.so\nleak:libcrypto.so\n' >"$scratch/lsan.supp"
export LSAN_OPTIONS="suppressions=$scratch/lsan.supp ${LSAN_OPTIONS:-}"

# A fresh home for one start.
use_home() {
  local home=$scratch/$1
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
         XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# Starts the installed program with its standard error in the log (every log line there, as asked
# for with QUORVEL_DEBUG); waits until it shows its item.
start() {
  local log=$1
  QUORVEL_DEBUG=1 "$prefix/bin/quorvel" 2>"$log" &
  pid=$!
  for _ in $(seq 1200); do
    grep -q "status item shown" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null; cat "$log"; echo "the installed program did not show its item"; return 1
}

# SIGTERM ends it with status 0.
stop() {
  local log=$1 status=0
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [[ $status == 0 ]] || { cat "$log"; echo "the installed program ended with status $status on SIGTERM"; return 1; }
}

run() {
  use_home home
  local log=$scratch/quorvel.log
  QT_QPA_PLATFORM=offscreen start "$log" || return 1
  # Nothing it mapped comes from the build or the source folder.
  if grep -F -e "$build/" -e "$source/" "/proc/$pid/maps"; then
    kill -KILL "$pid"; echo "the installed program maps files of the build"; return 1
  fi
  stop "$log"
}

login_entry() {
  use_home login-home
  local log=$scratch/quorvel-x.log entry=$scratch/login-home/config/autostart/quorvel.desktop
  DISPLAY=$display QT_QPA_PLATFORM=xcb start "$log" || return 1
  # The first-run window's "Start at login", over the panel that opens under the corner item of an
  # 800x600 screen; clicked again until the entry is there (the panel fades in).
  for _ in $(seq 30); do
    DISPLAY=$display xdotool mousemove 558 309 click 1
    for _ in $(seq 10); do [[ -f "$entry" ]] && break 2; sleep 0.1; done
  done
  [[ -f "$entry" ]] || { kill -KILL "$pid"; cat "$log"; echo "no autostart entry after \"Start at login\""; return 1; }
  grep -qxF "Exec=\"$prefix/bin/quorvel\" --started-at-login" "$entry" \
    || { kill -KILL "$pid"; cat "$entry"; echo "the autostart entry does not start the installed program"; return 1; }
  stop "$log"
}

display=
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -wr -noreset 3>"$scratch/display" 2>/dev/null &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
  for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
  display=:$(head -n1 "$scratch/display")
  [[ "$display" != : ]] || fail "Xvfb did not start"
fi

if unshare --user --map-root-user --mount --net true 2>/dev/null; then
  export -f use_home start stop run login_entry
  export prefix scratch build source display
  unshare --user --map-root-user --mount --net bash -c \
    'for folder in "$@"; do mount -t tmpfs hidden "$folder"; done && run && { [[ -z "$display" ]] || login_entry; }' \
    bash "$build" "$source"
  [[ -n "$display" ]] || echo "no Xvfb or xdotool: the start-at-login entry was not checked"
else
  echo "no namespaces here: the build folder stays visible (the prefix was still moved), and the"
  echo "start-at-login entry is not checked (its first start would play a station of the shipped catalogue)"
  run
fi
[[ -f "$scratch/home/data/PelmarOSX/PelmarOSX.sqlite" ]] || fail "no working copy of the catalogue under XDG_DATA_HOME"
echo "installed program started from $prefix and ended with status 0"
