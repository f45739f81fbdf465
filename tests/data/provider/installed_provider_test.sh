#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere, hides the build folder
# (a private mount namespace with an empty folder over it) and starts the data provider from the
# installed copy: it must find the shipped catalogue in <prefix>/share/quorvel and put its working
# copy under the XDG data folder.
#
# installed_provider_test.sh <build folder> [cmake command]
set -euo pipefail
build=$(cd "$1" && pwd)
cmake=${2:-cmake}
temp=${TMPDIR:-/tmp}
[[ "$(cd "$temp" && pwd)/" == "$build/"* ]] && temp=/tmp  # the prefix must not be hidden with the build
scratch=$(mktemp -d "$temp/quorvel-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for component in "" quorvel_install_check; do
  "$cmake" --install "$build" --prefix "$scratch/prefix" ${component:+--component "$component"} >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log"; exit 1; }
done
for file in share/quorvel/PelmarOSX.sqlite share/quorvel/PelmarOSX_InitScript.sql bin/quorvel-build-catalogue \
            bin/quorvel-generate-feed; do
  [[ -e "$scratch/prefix/$file" ]] || { echo "not installed: $file"; exit 1; }
done
compgen -G "$scratch/prefix/lib*/quorvel/libquorvel_platform.so*" >/dev/null || { echo "not installed: quorvel/libquorvel_platform.so"; exit 1; }

mv "$scratch/prefix" "$scratch/moved"
prefix=$scratch/moved
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config \
       XDG_CACHE_HOME=$scratch/home/cache XDG_STATE_HOME=$scratch/home/state
mkdir -p "$HOME"

check() {
  # The builder loads its libraries from the prefix: without arguments it prints its usage (status 2).
  local status=0
  "$prefix/bin/quorvel-build-catalogue" 2>/dev/null || status=$?
  [[ $status == 2 ]] || { echo "installed quorvel-build-catalogue did not start (status $status)"; return 1; }
  "$prefix/bin/quorvel_installed_provider_check" "$prefix/share/quorvel"
}

if unshare --user --map-root-user --mount true 2>/dev/null; then
  export -f check
  export prefix
  unshare --user --map-root-user --mount bash -c 'mount -t tmpfs hidden "$1" && check' bash "$build"
else
  echo "no mount namespace here: the build folder stays visible; the prefix was still moved"
  check
fi
[[ -f "$XDG_DATA_HOME/PelmarOSX/PelmarOSX.sqlite" ]] || { echo "no working copy under XDG_DATA_HOME"; exit 1; }
