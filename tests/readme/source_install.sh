#!/usr/bin/env bash
# The README's install from the source tree, run as it stands: the block between
# `<!-- readme-test source-install -->` and its end marker, in a copy of the tree, with HOME in a
# temporary directory. The installed layout must be the one the Debian package installs.
#   bash tests/readme/source_install.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() {
  echo "source install FAILED: $*" >&2
  exit 1
}

block=$(awk -v begin="<!-- readme-test source-install -->" -v end="<!-- /readme-test source-install -->" '
  $0 == begin { inside = 1; found = 1; next }
  $0 == end { inside = 0; next }
  !inside || /^$/ { next }
  /^    / { print substr($0, 5); lines++; next }
  { bad = 1 }
  END { exit (found && !inside && !bad && lines) ? 0 : 1 }' README.md) ||
  fail "README.md has no complete block <!-- readme-test source-install --> of indented lines"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" "$work/home"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$work/tree"
(cd "$work/tree" && HOME=$work/home bash -euo pipefail -c "$block" >"$work/log" 2>&1) ||
  { tail -n 20 "$work/log" >&2; fail "the README's commands failed"; }

installed=$(cd "$work/home/pelkwardt" && find . -type f | sort)
expected='./bin/pelkwardt
./lib/systemd/system/pelkwardt@.service
./lib/systemd/system/pelkwardt@.timer
./share/doc/pelkwardt/README.md
./share/doc/pelkwardt/examples/pelkwardt.cron
./share/man/man1/pelkwardt.1'
[ "$installed" = "$expected" ] || fail "installed: $installed"
status=0
"$work/home/pelkwardt/bin/pelkwardt" >/dev/null || status=$?
[ "$status" -eq 99 ] || fail "the installed tool without arguments exited with $status, not 99"
echo "source install: the README's commands build and install the tool under \$HOME/pelkwardt: ok"
