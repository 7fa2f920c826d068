#!/usr/bin/env bash
# Checks the packages that scripts/package.sh built.
# - The Debian package: its control fields and files; its executable, a hardened static PIE
#   (scripts/check_hardening.py, with the debug file of the -dbgsym package); lintian --pedantic on the
#   .changes, with every tag shown, finds nothing. As root: `dpkg -i` installs it, the tool runs from PATH
#   and rotates a log, `man` finds its page, the systemd units verify against the installed files; an
#   enabled instance stays enabled when the package is installed again, and `dpkg -r` disables it, keeps
#   its drop-in and leaves none of the package's files behind, as does `dpkg --purge`.
# - The RPM package: scripts/check_rpm.sh.
# - The Windows zip: the folder PELKWARDT, holding PELKWARDT.EXE (a 64-bit Windows console program), the
#   task wrapper with CR LF line ends, the README and the licence, as the project has them.
# - The MSI package: its product, upgrade, directory and file tables, the PATH entry, and the very files
#   of the zip.
# - With PELKWARDT_SIGN_CERT set: the Authenticode signatures of PELKWARDT.EXE (in the zip and in the MSI
#   package) and of the MSI package, verified by osslsigncode against PELKWARDT_SIGN_CA, or against the
#   certificate itself where that is not set (a self-signed certificate is its own CA).
# - build/dist: the five packages, the same as where they were built, and SHA256SUMS, which sha256sum -c
#   confirms.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(cat VERSION)
arch=$(dpkg --print-architecture)
deb=$PWD/build/pkg-linux/pelkwardt_${version}_${arch}.deb
dbgsym=$PWD/build/pkg-linux/pelkwardt-dbgsym_${version}_${arch}.deb
changes=$PWD/build/pkg-linux/pelkwardt_${version}_${arch}.changes
zip=$PWD/build/pkg-windows/pelkwardt-${version}-win64.zip
msi=$PWD/build/pkg-windows/pelkwardt-${version}-win64.msi

fail() {
  echo "check_packages: $*" >&2
  exit 1
}
expect_field() {
  local value
  value=$(dpkg-deb -f "$deb" "$1")
  [ "$value" = "$2" ] || fail "$1 of the package is '$value', not '$2'"
}
# lintian advises against running as root; so does this script for whatever it need not run as root.
unprivileged() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent "$@"
  else
    "$@"
  fi
}

for package in "$deb" "$dbgsym" "$changes" "$zip" "$msi" build/dist/SHA256SUMS; do
  [ -f "$package" ] || fail "no $package: run scripts/package.sh first"
done

expect_field Package pelkwardt
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section admin
[[ "$(dpkg-deb -f "$deb" Maintainer)" =~ ^VELMORA\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "Maintainer is not VELMORA <address>"
# Statically linked: the package depends on nothing and records the libraries' sources.
[ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package has dependencies"
dpkg-deb -f "$deb" Built-Using | grep -q '\bglibc (= ' || fail "Built-Using does not name glibc"
contents=$(dpkg-deb -c "$deb")
grep -Eq '^-rwxr-xr-x .* \./usr/bin/pelkwardt$' <<<"$contents" || fail "no executable usr/bin/pelkwardt"
for file in usr/share/man/man1/pelkwardt.1.gz usr/lib/systemd/system/pelkwardt@.service \
  usr/lib/systemd/system/pelkwardt@.timer usr/share/doc/pelkwardt/README.md usr/share/doc/pelkwardt/changelog.gz \
  usr/share/doc/pelkwardt/copyright usr/share/doc/pelkwardt/examples/pelkwardt.cron; do
  grep -Eq "^-rw-r--r-- .* \./$file\$" <<<"$contents" || fail "no $file in the package"
done

work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/deb"
dpkg-deb -x "$dbgsym" "$work/dbgsym"
cmp -s <(zcat "$work/deb/usr/share/man/man1/pelkwardt.1.gz") doc/pelkwardt.1 || fail "the manual page is not doc/pelkwardt.1"
[ "$(zcat "$work/deb/usr/share/doc/pelkwardt/changelog.gz" | head -n 1)" = "pelkwardt ($version) unstable; urgency=medium" ] ||
  fail "the changelog does not start with version $version"
echo "check_packages: $deb: fields and files as expected"

binary=$work/deb/usr/bin/pelkwardt
build_id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: //p')
debug_file=$work/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
[ -f "$debug_file" ] || fail "the -dbgsym package holds no debug file for build ID $build_id"
file -b "$binary" | grep -Eq '^ELF 64-bit LSB pie executable, .*, static-pie linked, .*, stripped$' ||
  fail "usr/bin/pelkwardt is $(file -b "$binary")"
python3 -B scripts/check_hardening.py "$binary" "$debug_file" "$(cc -print-file-name=libc.so.6)"

lintian=$(unprivileged lintian --pedantic --display-info --display-experimental \
  --fail-on error,warning,info,pedantic,experimental "$changes" 2>&1) || fail "lintian: $lintian"
[ -z "$lintian" ] || fail "lintian: $lintian"
echo "check_packages: lintian --pedantic --display-info --display-experimental: no tag but the override"

bash scripts/check_rpm.sh

# A plain system PATH, so that a copy installed by hand in /usr/local cannot stand in for the package's.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
if [ "$(id -u)" -ne 0 ]; then
  echo "check_packages: not root, so the package is not installed (dpkg -i and dpkg -r checks skipped)"
else
  # An instance as an administrator sets one up: its timer enabled (the link that `systemctl enable`
  # makes) and its drop-in.
  # A second instance is needed by its target (`systemctl add-requires`), and an administrator's own unit
  # that happens to share the name space has links of its own, which are not the package's to remove.
  instance=pelkwardt@check-packages
  wants=/etc/systemd/system/timers.target.wants
  requires=/etc/systemd/system/timers.target.requires
  own=/etc/systemd/system/pelkwardt@check-own.service
  own_wants=/etc/systemd/system/multi-user.target.wants
  drop_in=/etc/systemd/system/$instance.service.d
  made=$(for dir in "$wants" "$requires" "$own_wants"; do [ -d "$dir" ] || echo "$dir"; done)
  # Whatever fails, the machine is left without the package and without the instances.
  cleanup() {
    dpkg --purge pelkwardt >/dev/null 2>&1 || true
    rm -rf "$work" "$drop_in" "$wants/$instance.timer" "$requires/pelkwardt@check-requires.timer" "$own" \
      "$own_wants/pelkwardt@check-own.service"
    for dir in $made; do rmdir "$dir"; done
  }
  dpkg -i "$deb" >/dev/null
  installed=$(dpkg -L pelkwardt)

  [ "$(command -v pelkwardt)" = /usr/bin/pelkwardt ] || fail "pelkwardt is not on PATH after dpkg -i"
  status=0
  pelkwardt >"$work/out" || status=$?
  [ "$status" -eq 99 ] || fail "pelkwardt without arguments exited with $status, not 99"
  grep -q 'Anzahl Parameter ungueltig!Befehlsformat: '$'\r''$' "$work/out" || fail "no usage text"

  mkdir "$work/log"
  head -c 1048576 /dev/zero >"$work/log/Vorbank.LOG"
  echo "generation 1" >"$work/log/Vorbank_00001.LOG"
  status=0
  (cd "$work/log" && pelkwardt Vorbank.LOG 3 1 0 >"$work/out") || status=$?
  [ "$status" -eq 0 ] && [ ! -s "$work/out" ] || fail "the rotation run exited with $status or printed"
  [ "$(cd "$work/log" && echo *)" = "Vorbank_00001.LOG Vorbank_00002.LOG" ] &&
    [ "$(stat -c %s "$work/log/Vorbank_00001.LOG")" -eq 1048576 ] &&
    [ "$(cat "$work/log/Vorbank_00002.LOG")" = "generation 1" ] || fail "the log was not rotated"

  [ "$(man -w pelkwardt)" = /usr/share/man/man1/pelkwardt.1.gz ] || fail "man -w does not find the page"
  MANPAGER=cat man pelkwardt 2>/dev/null | grep -q '^EXIT STATUS' || fail "man pelkwardt shows no page"

  # The templates as one instance: systemd-analyze checks each setting, the executable on the search
  # path and the manual page that Documentation= names.
  mkdir "$work/units"
  for unit in service timer; do
    cp "/usr/lib/systemd/system/pelkwardt@.$unit" "$work/units/pelkwardt@check.$unit"
  done
  verify=$(cd "$work/units" && systemd-analyze verify ./pelkwardt@check.service ./pelkwardt@check.timer 2>&1) ||
    fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"

  mkdir -p "$wants" "$requires" "$own_wants" "$drop_in"
  ln -s /usr/lib/systemd/system/pelkwardt@.timer "$wants/$instance.timer"
  ln -s /usr/lib/systemd/system/pelkwardt@.timer "$requires/pelkwardt@check-requires.timer"
  printf '[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' >"$own"
  ln -s "$own" "$own_wants/pelkwardt@check-own.service"
  printf '[Service]\nWorkingDirectory=/srv/quardelin/log\n' >"$drop_in/override.conf"
  dpkg -i "$deb" >/dev/null
  [ -L "$wants/$instance.timer" ] || fail "installing the package again disabled $instance.timer"

  dpkg -r pelkwardt >/dev/null
  [ "$(dpkg-query -W -f='${db:Status-Status}' pelkwardt 2>/dev/null)" != installed ] ||
    fail "still installed after dpkg -r"
  [ ! -L "$wants/$instance.timer" ] || fail "$instance.timer is still enabled after dpkg -r"
  [ ! -L "$requires/pelkwardt@check-requires.timer" ] || fail "timers.target still requires an instance after dpkg -r"
  [ -L "$own_wants/pelkwardt@check-own.service" ] && [ -f "$own" ] ||
    fail "dpkg -r disabled or removed an administrator's own pelkwardt@ unit"
  while IFS= read -r path; do
    [ -d "$path" ] || [ ! -e "$path" ] || fail "$path is left after dpkg -r"
  done <<<"$installed"
  hash -r
  ! command -v pelkwardt >/dev/null || fail "pelkwardt is still on PATH after dpkg -r"
  ! man -w pelkwardt >/dev/null 2>&1 || fail "man still finds a page after dpkg -r"
  dpkg --purge pelkwardt >/dev/null
  [ -z "$(dpkg-query -W pelkwardt 2>/dev/null)" ] || fail "dpkg --purge left the package known to dpkg"
  [ -f "$drop_in/override.conf" ] || fail "removing the package removed the drop-in of $instance.service"
  echo "check_packages: dpkg -i, runs from PATH, rotates a log, man -w, systemd-analyze verify, an enabled" \
    "instance stays enabled on reinstall; dpkg -r disables it and leaves no file, dpkg --purge keeps its drop-in: ok"
fi

python3 - "$zip" <<'EOF'
import struct, sys, zipfile

archive = sys.argv[1]
expected = {"PELKWARDT/PELKWARDT.EXE": None, "PELKWARDT/PELKWARDT-TASK.CMD": "contrib/windows/PELKWARDT-TASK.CMD",
            "PELKWARDT/README.md": "README.md", "PELKWARDT/LICENSE.txt": "LICENSE"}
with zipfile.ZipFile(archive) as z:
    files = sorted(name for name in z.namelist() if not name.endswith("/"))
    if files != sorted(expected):
        sys.exit(f"check_packages: {archive} holds {files}, not {sorted(expected)}")
    for name, source in expected.items():
        if source:
            with open(source, "rb") as f:
                if z.read(name) != f.read():
                    sys.exit(f"check_packages: {name} in the zip is not the project's {source}")
    exe = z.read("PELKWARDT/PELKWARDT.EXE")
    wrapper = z.read("PELKWARDT/PELKWARDT-TASK.CMD")
# cmd.exe wants CR LF in a batch file; a checkout that left LF alone would break the wrapper's labels.
if wrapper.count(b"\n") != wrapper.count(b"\r\n") or not wrapper.endswith(b"\r\n"):
    sys.exit("check_packages: PELKWARDT-TASK.CMD in the zip has line ends other than CR LF")
# The PE header: machine x86-64 (0x8664), and the optional header's subsystem 3, the console.
pe = struct.unpack_from("<I", exe, 0x3C)[0]
machine = struct.unpack_from("<H", exe, pe + 4)[0]
subsystem = struct.unpack_from("<H", exe, pe + 24 + 68)[0]
if exe[:2] != b"MZ" or exe[pe:pe + 4] != b"PE\0\0" or machine != 0x8664 or subsystem != 3:
    sys.exit("check_packages: PELKWARDT.EXE in the zip is no 64-bit Windows console program")
print(f"check_packages: {archive}: the folder PELKWARDT with {', '.join(f[10:] for f in files)}")
EOF

# The MSI package, table by table: msiinfo export prints a table as tab-separated lines after three
# lines of header.
msi_table() {
  msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'
}
expect_msi() {
  grep -Fqx -- "$2" <<<"$(msi_table "$1")" || fail "the MSI package's $1 table lacks the row: $2"
}
upgrade_code={A24770E7-EEF0-4DBD-9298-1DE10E0245A6}
product_code=$(python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "$version")
tab=$'\t'
expect_msi Property "ProductName${tab}PELKWARDT"
expect_msi Property "Manufacturer${tab}VELMORA"
expect_msi Property "ProductVersion${tab}$version"
expect_msi Property "UpgradeCode${tab}$upgrade_code"
expect_msi Property "ProductCode${tab}$product_code"
expect_msi Property "ALLUSERS${tab}1"
expect_msi Directory "INSTALLFOLDER${tab}ProgramFiles64Folder${tab}PELKWARDT"
expect_msi Environment "PATH${tab}=-*PATH${tab}[~];[INSTALLFOLDER]${tab}Executable"
# Any older version is replaced; a newer one makes the installation stop with the message.
expect_msi Upgrade "$upgrade_code${tab}${tab}$version${tab}${tab}1${tab}${tab}WIX_UPGRADE_DETECTED"
expect_msi Upgrade "$upgrade_code${tab}$version${tab}${tab}${tab}2${tab}${tab}WIX_DOWNGRADE_DETECTED"
expect_msi LaunchCondition "NOT WIX_DOWNGRADE_DETECTED${tab}Eine neuere Version von PELKWARDT ist bereits installiert."
files=$(msi_table File | cut -f 3 | sort | tr '\n' ' ')
[ "$files" = "LICENSE.txt PELKWARDT-TASK.CMD PELKWARDT.EXE README.md " ] || fail "the MSI package's File table names $files"
[ "$(msi_table File | awk -F '\t' '$3 == "PELKWARDT.EXE" { print $5 "/" $6 }')" = "$version.0/1031" ] ||
  fail "PELKWARDT.EXE in the MSI package's File table is not version $version.0, language 1031"
msiinfo suminfo "$msi" | grep -q '^Template: x64;' || fail "the MSI package is not one for x64"
mkdir "$work/zip" "$work/msi"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
msiextract -C "$work/msi" "$msi" >/dev/null
diff -r "$work/zip" "$work/msi" >/dev/null || fail "the MSI package's files differ from the zip's"
echo "check_packages: $msi: product code $product_code, upgrade code $upgrade_code, version $version;" \
  "the zip's four files into the 64-bit Program Files folder PELKWARDT, which goes on PATH"

if [ -n "${PELKWARDT_SIGN_CERT-}" ]; then
  ca=${PELKWARDT_SIGN_CA:-$PELKWARDT_SIGN_CERT}
  for signed in "$work/zip/PELKWARDT/PELKWARDT.EXE" "$work/msi/PELKWARDT/PELKWARDT.EXE" "$msi"; do
    if ! osslsigncode verify -CAfile "$ca" -in "$signed" >"$work/verify" 2>&1 ||
      ! grep -qx 'Signature verification: ok' "$work/verify"; then
      cat "$work/verify" >&2
      fail "the signature of $signed does not verify against $ca"
    fi
  done
  echo "check_packages: PELKWARDT.EXE in the zip and in the MSI package, and the MSI package itself, are signed:" \
    "osslsigncode verify against $ca: ok"
else
  echo "check_packages: PELKWARDT_SIGN_CERT is not set, so no signature is checked"
fi

# What a release hands out: the five packages as they were built, and their checksums.
released=("$deb" "$dbgsym" "$PWD"/build/pkg-rpm/pelkwardt-"$version"-1.*.rpm "$zip" "$msi")
wanted=$(for package in "${released[@]}"; do basename "$package"; done | sort | tr '\n' ' ')
listed=$(cut -d ' ' -f 3- build/dist/SHA256SUMS | sort | tr '\n' ' ')
present=$(find build/dist -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort | tr '\n' ' ')
[ "$listed" = "$wanted" ] && [ "$present" = "$wanted" ] ||
  fail "build/dist holds $present; SHA256SUMS lists $listed; wanted: $wanted"
for package in "${released[@]}"; do
  cmp -s "$package" "build/dist/$(basename "$package")" || fail "build/dist/$(basename "$package") is not $package"
done
(cd build/dist && sha256sum --quiet --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed in build/dist"
echo "check_packages: build/dist: ${wanted}and SHA256SUMS; sha256sum -c: ok"
