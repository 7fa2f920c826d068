#!/usr/bin/env bash
# Builds the tool for Linux and for Windows and runs every test: the unit tests and the end-to-end
# suite against the real binary, natively and as PELKWARDT.EXE under Wine; then builds the release
# packages, checks them, and runs the Debian package under real schedulers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install_missing_packages.sh scripts/build-packages.txt scripts/packages.txt

# The executable as the packages ship it, a static PIE, which also runs in a container image that holds
# nothing else.
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKWARDT_STATIC_PIE=ON
cmake --build build/linux -j"$jobs"
ctest --test-dir build/linux --output-on-failure
# The README's install from the source tree, as it stands there.
bash tests/readme/source_install.sh

# The same suites once more with AddressSanitizer and UBSan: any finding aborts the process under test,
# which shows as a failed case (a wrong status and text on standard error). LeakSanitizer checks the unit
# suite only: it stops the process's threads with ptrace at exit, which cannot work where the tool already
# runs traced (the concurrency cases run it under strace) and may be refused inside `unshare -rm`; it then
# aborts a run that leaked nothing. The unit suite drives the same logic in-process.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKWARDT_SANITIZE=ON
cmake --build build/asan -j"$jobs"
asan_options=halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_stack_use_after_return=1
asan_options+=:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
ASAN_OPTIONS=$asan_options:detect_leaks=1 ctest --test-dir build/asan --output-on-failure -R '^unit$'
ASAN_OPTIONS=$asan_options:detect_leaks=0 ctest --test-dir build/asan --output-on-failure -E '^unit$'
unset UBSAN_OPTIONS

# Each libFuzzer target for a bounded time on a copy of its seed corpus.
bash scripts/fuzz.sh 30

# One Wine prefix and one resident wineserver for the whole Windows run keep each start quick. Wine's
# background services start with the first program and keep its standard streams open, so they are
# started here, away from the test runner's pipes.
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true  # a server left by an interrupted run would refuse -p
wineserver -p
trap 'wineserver -k || true' EXIT
wine wineboot --init </dev/null >/dev/null 2>&1
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/windows -j"$jobs"
ctest --test-dir build/windows --output-on-failure

# The release packages, signed with a throw-away certificate made for this run: the Debian and RPM
# packages installed, run and removed again (as root), the Windows zip and MSI package with their
# signatures, and the checksums; then the MSI package installed, upgraded and removed under Wine.
source tests/windows_install/throwaway_signing.sh
bash scripts/package.sh
bash scripts/check_packages.sh
python3 -B tests/windows_install/run.py
# These packages are signed with the throw-away certificate: nothing of them is for a release.
rm -rf build/dist

# The Debian package under a booted systemd and the real cron daemon, set up as the README says.
bash tests/field/run.sh "build/pkg-linux/pelkwardt_$(cat VERSION)_$(dpkg --print-architecture).deb"
