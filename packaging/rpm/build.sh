#!/usr/bin/env bash
# Builds the RPM package with rpmbuild from packaging/rpm/pelkwardt.rpm.in, around the executable of the
# Debian package DEB, and moves it to DIR. The version comes from VERSION, the changelog from
# CHANGELOG.md, signed by the Debian package's maintainer.
#   bash packaging/rpm/build.sh DEB RELEASE DIR
set -euo pipefail
deb=$(realpath "$1")
release=$2
out=$(realpath "$3")
cd "$(dirname "$0")/../.."
version=$(cat VERSION)
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/SOURCES" "$top/deb"
dpkg-deb -x "$deb" "$top/deb"
cp "$top/deb/usr/bin/pelkwardt" doc/pelkwardt.1 README.md contrib/pelkwardt.cron contrib/pelkwardt@.service \
  contrib/pelkwardt@.timer LICENSE "$top/SOURCES/"
{
  cat packaging/rpm/pelkwardt.rpm.in
  python3 -B packaging/changelog.py rpm CHANGELOG.md "$version" "$maintainer" "$release"
} >"$top/pelkwardt.rpm"
# rpm's brp-compress, which compresses the manual page, needs bash (read -d), and Debian's /bin/sh is dash.
rpmbuild -bb --quiet --define "_topdir $top" --define "pelkwardt_version $version" \
  --define "pelkwardt_release $release" --define "packager $maintainer" --define "__brp_compress bash %{_rpmconfigdir}/brp-compress %{?_prefix}" \
  "$top/pelkwardt.rpm"
mv "$top"/RPMS/*/pelkwardt-"$version"-"$release".*.rpm "$out/"
