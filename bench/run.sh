#!/usr/bin/env bash
# Times the tool as it ships, the executable of the Debian package that scripts/package.sh builds (a
# hardened static PIE), against its baselines: a static C program that only exits, logrotate, and a C
# loop of stat calls. Prints a table of medians and ratios (see bench/bench.py). Installs the Debian
# packages of bench/packages.txt that are missing when run as root.
#   bash scripts/package.sh && bash bench/run.sh            BENCH_SCALE=0.2 bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install_missing_packages.sh bench/packages.txt

deb=build/pkg-linux/pelkwardt_$(cat VERSION)_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "bench: no $deb: run scripts/package.sh first" >&2; exit 1; }
echo "bench: the executable of $deb, built $(date -r "$deb" '+%F %T')" >&2
rm -rf build/bench
mkdir -p build/bench
dpkg-deb -x "$deb" build/bench/package
# The default, dynamically linked build is timed beside it for comparison: a short run spends most of its
# time in the dynamic loader there. It is also the one valgrind can count allocations in.
cmake -S . -B build/release-dynamic -DCMAKE_BUILD_TYPE=Release -DPELKWARDT_BUILD_TESTS=OFF >/dev/null
cmake --build build/release-dynamic -j"$jobs" --target pelkwardt >/dev/null
cc -O2 -static -o build/bench/floor bench/floor.c
cc -O2 -static -Wall -Wextra -Werror -o build/bench/stat_loop bench/stat_loop.c

exec python3 -B bench/bench.py --tool build/bench/package/usr/bin/pelkwardt \
  --dynamic build/release-dynamic/pelkwardt --floor build/bench/floor --stat-loop build/bench/stat_loop \
  --reset bench/reset.sh
