#!/usr/bin/env bash
# Builds the release packages and prints the path of each:
# - build/pkg-linux: the Debian package and its debug symbols (pelkwardt-dbgsym), built by
#   dpkg-buildpackage from a copy of the source tree with packaging/debian as its debian/ directory;
# - build/pkg-rpm: the RPM package, around the Debian package's executable (packaging/rpm/build.sh);
# - build/pkg-windows: from a Windows cross build, the zip holding the folder PELKWARDT (CPack, see
#   cmake/packaging.cmake), and the MSI package built by wixl from the zip's own files
#   (packaging/windows/build_msi.sh);
# - build/dist: a copy of all five packages with SHA256SUMS beside them, what a release hands out.
# With PELKWARDT_SIGN_CERT and PELKWARDT_SIGN_KEY (and optionally PELKWARDT_SIGN_PASSWORD and
# PELKWARDT_SIGN_TIMESTAMP_URL, see packaging/windows/sign.sh) PELKWARDT.EXE is signed before it goes
# into the zip and so into the MSI package, and the MSI package is signed too; without them both stay
# unsigned, and a note on standard error says so.
# Needs the packages of scripts/packages.txt (debhelper, rpm, MinGW-w64, wixl, msitools, osslsigncode).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
version=$(cat VERSION)
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)

# The source package as dpkg-buildpackage wants it: the tree's files (tracked, or new and not ignored)
# with debian/ at the root and the changelog written from CHANGELOG.md. The packages land beside it.
# A failed build must not leave the packages of an earlier one where a release is taken from.
rm -rf build/dist
rm -rf build/pkg-linux
source_tree=build/pkg-linux/pelkwardt-$version
mkdir -p "$source_tree"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$source_tree"
cp -r packaging/debian "$source_tree/debian"
python3 -B packaging/changelog.py debian CHANGELOG.md "$version" "$maintainer" >"$source_tree/debian/changelog"
if ! (cd "$source_tree" && dpkg-buildpackage -b -us -uc -j"$jobs" >../dpkg-buildpackage.log 2>&1); then
  tail -n 40 build/pkg-linux/dpkg-buildpackage.log >&2
  echo "package.sh: dpkg-buildpackage failed; its output is in build/pkg-linux/dpkg-buildpackage.log" >&2
  exit 1
fi
deb=build/pkg-linux/pelkwardt_${version}_${arch}.deb

rm -rf build/pkg-rpm
mkdir -p build/pkg-rpm
bash packaging/rpm/build.sh "$deb" 1 build/pkg-rpm

cmake -S . -B build/pkg-windows -DCMAKE_BUILD_TYPE=Release -DPELKWARDT_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/pkg-windows -j"$jobs" --target pelkwardt >/dev/null
if [ -z "${PELKWARDT_SIGN_CERT-}" ] && [ -z "${PELKWARDT_SIGN_KEY-}" ]; then
  echo "package.sh: PELKWARDT_SIGN_CERT and PELKWARDT_SIGN_KEY are not set: PELKWARDT.EXE and the MSI package" \
    "stay unsigned" >&2
fi
# A package left by an earlier run would otherwise be reported as well. CPack strips PELKWARDT.EXE and
# has packaging/windows/sign.sh sign it before it zips the folder.
rm -f build/pkg-windows/pelkwardt-*.zip build/pkg-windows/pelkwardt-*.msi
(cd build/pkg-windows && cpack >/dev/null)
zip=build/pkg-windows/pelkwardt-$version-win64.zip
msi=build/pkg-windows/pelkwardt-$version-win64.msi
rm -rf build/pkg-windows/msi-files
mkdir build/pkg-windows/msi-files
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" build/pkg-windows/msi-files
bash packaging/windows/build_msi.sh "$version" build/pkg-windows/msi-files/PELKWARDT "$msi"
bash packaging/windows/sign.sh "$msi"

packages=("$deb" build/pkg-linux/pelkwardt-dbgsym_"$version"_"$arch".deb build/pkg-rpm/pelkwardt-"$version"-1.*.rpm
  "$zip" "$msi")
rm -rf build/dist
mkdir build/dist
for package in "${packages[@]}"; do
  [ -f "$package" ] || { echo "package.sh: no $package" >&2; exit 1; }
  echo "$PWD/$package"
  cp "$package" build/dist/
done
(cd build/dist && sha256sum -- * >SHA256SUMS)
echo "$PWD/build/dist/SHA256SUMS"
