#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need; with --bench also the
# tools that only the benchmarks use (packages-bench.txt).
# Idempotent: packages already present are left alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here/packages.txt")
for arg in "$@"; do
  case "$arg" in
    --bench) lists+=("$here/packages-bench.txt") ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done
# One package name per word; comments and blank lines skipped.
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$')

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { echo "install-deps: all ${#wanted[@]} packages present"; exit 0; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${#missing[@]} packages"
