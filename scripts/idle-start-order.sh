#!/usr/bin/env bash
# Writes cmake/idle-start.order: the functions of the program and its own libraries that an idle,
# unconfigured start runs (the panel shown at start, no station played), which the link lays out
# first (quorvel_idle_start_first in cmake/QuorvelOptions.cmake). Run it again after the start
# changes; a stale list costs idle memory, never correctness.
# Usage: scripts/idle-start-order.sh [build-dir] [seconds per start]   (needs valgrind, Xvfb, dbus-run-session)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="$(realpath "${1:-build}")"
seconds="${2:-60}"
program="$build/app/quorvel"
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }

work="$(mktemp -d)"
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=200
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

# A first start and a second one in a home of their own, each under callgrind, which names every
# function that ran. The caller's environment is kept (language, fonts, theme), as a user's would be.
mkdir -p "$work/home/runtime" && chmod 700 "$work/home/runtime"
for run in first second; do
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u DBUS_SESSION_BUS_ADDRESS \
    DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/home/runtime" \
    dbus-run-session -- bash -c '
      valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
        --callgrind-out-file="$1/profile-$4" "$2" >"$1/log-$4" 2>&1 &
      sleep "$3"; kill -TERM $!; wait $!' - "$work" "$program" "$seconds" "$run" || true
  [ -s "$work/profile-$run" ] || { cat "$work/log-$run" >&2; echo "no profile written" >&2; exit 1; }
done

python3 - "$build" cmake/idle-start.order "$work"/profile-* <<'EOF'
import re, sys
build, out, *profiles = sys.argv[1:]
# The objects whose code the link orders: the program, the platform library, Promenta.
ours = re.compile(re.escape(build) + r"/(app/quorvel|platform/libquorvel_platform\.so|crosspromo/libpromenta\.so[.0-9]*)$")
names = set()
for profile in profiles:
    object_name = None
    for line in open(profile, errors="replace"):
        if line.startswith("ob="):
            object_name = line[3:].strip()
        elif line.startswith("fn=") and object_name and ours.search(object_name):
            name = re.sub(r"'\d+$", "", line[3:].strip())  # callgrind's mark of a second function of one name
            if not name.startswith(("0x", "(")):
                names.add(name)
if len(names) < 100:
    sys.exit(f"only {len(names)} functions seen: did the program start?")
with open(out, "w") as f:
    f.write("\n".join(sorted(names)) + "\n")
print(f"{out}: {len(names)} functions")
EOF
