#!/usr/bin/env bash
# Builds the Windows Installer package from packaging/windows/pelkwardt.wxs with msitools' wixl, from a
# FOLDER that holds the four files it installs (PELKWARDT.EXE, PELKWARDT-TASK.CMD, README.md,
# LICENSE.txt), for the given VERSION (three numbers, as in the file VERSION):
#   bash packaging/windows/build_msi.sh VERSION FOLDER OUT.msi
# Then, with msitools' msibuild, it adds what wixl does not write:
# - the Environment table, which appends the install folder to the system PATH on install and takes
#   it out again on removal ("=-*PATH" = set on install, remove on uninstall, system variable;
#   "[~];" = after the value that is there);
# - PELKWARDT.EXE's version and language in the File table, 4.5.3470.0 and 1031 (German), as its
#   version record has them: Windows Installer compares these when it decides whether to replace a file.
# The ProductCode is derived from VERSION (see the comment at the top of pelkwardt.wxs). Signing the
# package is scripts/package.sh's business and comes after this.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 VERSION FOLDER OUT.msi" >&2; exit 2; }
version=$1
folder=$(realpath "$2")
out=$(realpath -m "$3")
cd "$(dirname "$0")"

# Windows Installer compares the first three fields, each at most 255, 255 and 65535.
IFS=. read -r major minor build rest <<<"$version"
if [ -n "${rest-}" ] || ! [[ "$major.$minor.$build" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  [ "$major" -gt 255 ] || [ "$minor" -gt 255 ] || [ "$build" -gt 65535 ]; then
  echo "build_msi.sh: $version is no Windows Installer version (major.minor.build, at most 255.255.65535)" >&2
  exit 1
fi
for file in PELKWARDT.EXE PELKWARDT-TASK.CMD README.md LICENSE.txt; do
  [ -f "$folder/$file" ] || { echo "build_msi.sh: no $folder/$file" >&2; exit 1; }
done

upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' pelkwardt.wxs)
product_code=$(python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "$version")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes the files' Source paths only relative, from the directory it runs in.
wxs=$PWD/pelkwardt.wxs
(cd "$folder" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -D SourceDir=. \
  -o "$work/package.msi" "$wxs")
printf '%s\n' 'Environment	Name	Value	Component_' 's72	l255	L255	s72' 'Environment	Environment' \
  'PATH	=-*PATH	[~];[INSTALLFOLDER]	Executable' >"$work/Environment.idt"
(cd "$work" && msibuild package.msi -i Environment.idt)
msibuild "$work/package.msi" -q "UPDATE \`File\` SET \`Version\` = '$version.0', \`Language\` = '1031' WHERE \`File\` = 'PELKWARDT.EXE'"
mv "$work/package.msi" "$out"
