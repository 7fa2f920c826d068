#!/usr/bin/env bash
# Field test of the Debian package under real schedulers: boots systemd in a container whose root is a
# throw-away overlay of this machine's /, and runs tests/field/operator.sh in it, which installs the
# package, sets up systemd and cron exactly as README.md shows, watches both fire, and removes the
# package again. Nothing outside the overlay changes.
#
#   bash tests/field/run.sh build/pkg-linux/pelkwardt_4.5.3470_amd64.deb [README.md]
#
# The README's commands reach the test through its marked blocks: the indented lines between
# `<!-- field-test NAME -->` and `<!-- /field-test NAME -->` are taken verbatim (less the four blanks
# of indentation) and run in the container as root, where `sudo` runs its arguments as they are.
# Needs root, systemd-nspawn (systemd-container), and systemd and cron installed on this machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 PACKAGE.deb [README.md]" >&2; exit 2; }
deb=$(realpath "$1")
readme=$(realpath "${2:-$here/../../README.md}")
started=$SECONDS

say() { echo "field test: $*"; }
fail() {
  echo "field test FAILED: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  say "not root, so no container can be booted: skipped"
  exit 0
fi
[ -f "$deb" ] || fail "no package $deb: run scripts/package.sh first"
for tool in systemd-nspawn nsenter /usr/lib/systemd/systemd /usr/sbin/cron; do
  command -v "$tool" >/dev/null || fail "$tool is missing: install the packages of scripts/packages.txt"
done

# The README's blocks, checked here so that a lost marker fails at once instead of testing nothing.
readme_block() {
  local name=$1
  awk -v begin="<!-- field-test $name -->" -v end="<!-- /field-test $name -->" '
    $0 == begin { inside = 1; found = 1; next }
    $0 == end { inside = 0; next }
    !inside || /^$/ { next }
    /^    / { print substr($0, 5); lines++; next }
    { bad = 1 }
    END { exit (found && !inside && !bad && lines) ? 0 : 1 }' "$readme"
}

work=$(mktemp -d /tmp/pelkwardt-field.XXXXXX)
root=$work/root
nspawn=
leader=
cleanup() {
  local status=$?
  # Ending the container's init ends every process in the container, and with them systemd-nspawn.
  if [ -n "$leader" ]; then kill -KILL "$leader" 2>/dev/null || true; fi
  if [ -n "$nspawn" ]; then wait "$nspawn" 2>/dev/null || true; fi
  if [ "$status" -ne 0 ] && [ -s "$work/console.log" ]; then
    echo "field test: the container's console, last lines:" >&2
    tail -n 20 "$work/console.log" >&2
  fi
  if mountpoint -q "$root"; then umount "$root" || echo "field test: cannot unmount $root" >&2; fi
  if mountpoint -q "$work"; then umount "$work" || echo "field test: cannot unmount $work" >&2; fi
  rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

# The container's root: this machine's / below, changes in memory above. The volume the container sees
# is the 2 GiB tmpfs, so its free space is known: far above 10%, far below a petabyte.
mount -t tmpfs -o size=2g,mode=0755 pelkwardt-field "$work"
mkdir "$work/upper" "$work/overlay-work" "$root"
mount -t overlay pelkwardt-field -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root"

mkdir "$root/root/pelkwardt-field"
cp "$deb" "$root/root/pelkwardt-field/"
cp "$here/operator.sh" "$root/root/pelkwardt-field/"
for block in systemd-setup systemd-status cron-setup cron-line cron-log; do
  readme_block "$block" >"$root/root/pelkwardt-field/readme-$block" ||
    fail "$readme has no complete block <!-- field-test $block --> of indented lines"
done
# Whatever this machine schedules itself is not part of the test. A container image's policy-rc.d
# forbids maintainer scripts to start or stop services; an installed system has none.
rm -f "$root"/etc/cron.d/pelkwardt* "$root/usr/sbin/policy-rc.d"

say "booting systemd in a container on an overlay of /"
systemd-nspawn --directory="$root" --boot --register=no --keep-unit --link-journal=no --private-network \
  --quiet --console=read-only </dev/null >"$work/console.log" 2>&1 &
nspawn=$!
for _ in $(seq 100); do
  # The container's init is systemd-nspawn's child; until it has executed systemd, it is not the leader.
  leader=$(pgrep -P "$nspawn" -x systemd || true)
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || fail "systemd-nspawn ended at once"
  sleep 0.1
done
[ -n "$leader" ] || fail "no container came up"
# A command in every namespace of the container, with a clean environment.
in_container=(nsenter --target "$leader" --all env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root)
state=
deadline=$((SECONDS + 90))
while [ "$SECONDS" -lt "$deadline" ]; do
  state=$(timeout 30 "${in_container[@]}" systemctl is-system-running --wait 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.2
done
case $state in running | degraded) ;; *) fail "the container's systemd did not finish booting ($state)" ;; esac
say "container up in $((SECONDS - started)) s (system $state)"

# The operator's steps take about a minute, most of it waiting for cron's next minute; a step that hangs
# ends the test after four.
status=0
timeout --kill-after=5 240 "${in_container[@]}" \
  bash /root/pelkwardt-field/operator.sh "/root/pelkwardt-field/${deb##*/}" || status=$?
[ "$status" -ne 124 ] || fail "the operator's steps took more than four minutes"
[ "$status" -eq 0 ] || exit "$status"
say "passed in $((SECONDS - started)) s"
