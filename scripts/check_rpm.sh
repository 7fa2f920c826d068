#!/usr/bin/env bash
# Checks the RPM package that scripts/package.sh built (scripts/check_packages.sh runs this):
# - rpmlint, with the settings of the distributions it is for (packaging/rpm/rpmlint.toml), reports
#   nothing but no-signature (packages are signed where they are published, not here);
# - it holds the Debian package's files with the same contents (the executable byte for byte), less
#   Debian's own records (changelog, copyright, lintian override) and plus the licence;
# - as root, in a scratch root with its own RPM database: `rpm -i` installs it and the installed tool
#   rotates a log; an enabled instance stays enabled through `rpm -U` to release 2, built here; `rpm -e`
#   disables it, keeps its drop-in, and leaves every other file as it was before the install.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(cat VERSION)
deb=$PWD/build/pkg-linux/pelkwardt_${version}_$(dpkg --print-architecture).deb
rpm_file=$PWD/build/pkg-rpm/pelkwardt-${version}-1.$(uname -m).rpm

fail() {
  echo "check_rpm: $*" >&2
  exit 1
}

[ -f "$rpm_file" ] || fail "no $rpm_file: run scripts/package.sh first"

lint=$(rpmlint -c packaging/rpm/rpmlint.toml "$rpm_file" 2>&1) || true
grep -q '^ 1 packages and 0 specfiles checked; 1 errors, 0 warnings' <<<"$lint" &&
  grep -q '^pelkwardt\.[^:]*: E: no-signature$' <<<"$lint" || fail "rpmlint: $lint"
echo "check_rpm: rpmlint: no message but no-signature"

work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/rpm" "$work/deb"
(cd "$work/rpm" && rpm2cpio "$rpm_file" | cpio -idm --quiet)
dpkg-deb -x "$deb" "$work/deb"
# Regular files, one path a line.
files() {
  (cd "$1" && find . -type f | sed 's/^\.//' | sort)
}
deb_only=$(comm -23 <(files "$work/deb") <(files "$work/rpm") | paste -sd ' ')
rpm_only=$(comm -13 <(files "$work/deb") <(files "$work/rpm") | paste -sd ' ')
[ "$deb_only" = "/usr/share/doc/pelkwardt/changelog.gz /usr/share/doc/pelkwardt/copyright /usr/share/lintian/overrides/pelkwardt" ] &&
  [ "$rpm_only" = /usr/share/licenses/pelkwardt/LICENSE ] || fail "only in the Debian package: $deb_only; only in the RPM package: $rpm_only"
while IFS= read -r path; do
  case $path in
    *.gz) cmp -s <(zcat "$work/deb$path") <(zcat "$work/rpm$path") ;;
    *) cmp -s "$work/deb$path" "$work/rpm$path" ;;
  esac || fail "$path differs between the Debian and the RPM package"
done < <(comm -12 <(files "$work/deb") <(files "$work/rpm"))
cmp -s LICENSE "$work/rpm/usr/share/licenses/pelkwardt/LICENSE" || fail "the package's licence is not LICENSE"
echo "check_rpm: $rpm_file: the Debian package's files, the same executable, and the licence"

if [ "$(id -u)" -ne 0 ]; then
  echo "check_rpm: not root, so the package is not installed (rpm -i, -U and -e checks skipped)"
  exit 0
fi

# The scratch root: an RPM database, and a static busybox as the /bin/sh that runs the scriptlets inside
# it. The package's requirements (/bin/sh) are not in the database, hence --nodeps; --force-debian tells
# Debian's rpm that installing into this root is meant.
root=$work/root
rpm_root() {
  rpm --root "$root" --dbpath /var/lib/rpm "$@"
}
mkdir -p "$root/bin"
cp /bin/busybox "$root/bin/busybox"
chroot "$root" /bin/busybox --install -s /bin
rpm_root --initdb
before=$(cd "$root" && find . ! -type d ! -path './var/lib/rpm/*' | sort)

rpm_root -i --nodeps --force-debian "$rpm_file"
packaged=$(rpm_root -ql pelkwardt)
[ "$(rpm_root -q pelkwardt)" = "pelkwardt-$version-1.$(uname -m)" ] || fail "rpm -q: $(rpm_root -q pelkwardt)"
mkdir "$work/log"
head -c 1048576 /dev/zero >"$work/log/Vorbank.LOG"
status=0
(cd "$work/log" && "$root/usr/bin/pelkwardt" Vorbank.LOG 3 1 0 >"$work/out") || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ "$(cd "$work/log" && echo *)" = Vorbank_00001.LOG ] ||
  fail "the installed tool did not rotate the log (status $status)"

# An instance as an administrator sets one up: its timer enabled and its drop-in; and a second one that
# its target requires (`systemctl add-requires`). rpm -e must take both links away, the drop-in not.
instance=pelkwardt@check-rpm
mkdir -p "$root/etc/systemd/system/timers.target.wants" "$root/etc/systemd/system/timers.target.requires" \
  "$root/etc/systemd/system/$instance.service.d"
ln -s /usr/lib/systemd/system/pelkwardt@.timer "$root/etc/systemd/system/timers.target.wants/$instance.timer"
ln -s /usr/lib/systemd/system/pelkwardt@.timer "$root/etc/systemd/system/timers.target.requires/pelkwardt@required.timer"
printf '[Service]\nWorkingDirectory=/srv/quardelin/log\n' >"$root/etc/systemd/system/$instance.service.d/override.conf"
drop_in=./etc/systemd/system/$instance.service.d/override.conf

mkdir "$work/release-2"
bash packaging/rpm/build.sh "$deb" 2 "$work/release-2"
rpm_root -U --nodeps --force-debian "$work/release-2/pelkwardt-$version-2.$(uname -m).rpm"
[ "$(rpm_root -q pelkwardt)" = "pelkwardt-$version-2.$(uname -m)" ] || fail "rpm -U: $(rpm_root -q pelkwardt)"
[ -L "$root/etc/systemd/system/timers.target.wants/$instance.timer" ] || fail "rpm -U disabled $instance.timer"

rpm_root -e --force-debian pelkwardt
! rpm_root -q pelkwardt >/dev/null || fail "still installed after rpm -e"
while IFS= read -r path; do
  [ ! -e "$root$path" ] || fail "$path is left after rpm -e"
done <<<"$packaged"
changed=$(diff <(printf '%s\n' "$before" "$drop_in" | sort) \
  <(cd "$root" && find . ! -type d ! -path './var/lib/rpm/*' | sort) | grep '^[<>]' || true)
[ -z "$changed" ] || fail "after rpm -e, the scratch root differs from before the install and the drop-in" \
  "(< missing, > left): $changed"
echo "check_rpm: rpm -i, the installed tool rotates a log, rpm -U to release 2 keeps an enabled instance," \
  "rpm -e disables it, keeps its drop-in and leaves no file of the package: ok"
