#!/usr/bin/env bash
# The upgrade test's packages A and B: the project's own Debian package of
# this build (cpack, cmake/Packaging.cmake), its program and its root helper
# replaced by each variant's and its version set to the variant's.
#   paquets.sh <build folder> <output folder> <version A> <version B>
set -euo pipefail
construction=$1 sortie=$2
declare -A versions=([a]=$3 [b]=$4)
travail=$sortie/travail
rm -rf "$travail"
mkdir -p "$travail"
cpack -G DEB --config "$construction/CPackConfig.cmake" -B "$travail/cpack" >/dev/null
base=$(ls "$travail"/cpack/*.deb)
for v in a b; do
  racine=$travail/$v
  dpkg-deb -R "$base" "$racine"
  strip -o "$racine/usr/lib/quorel/quorel" "$sortie/quorel-essai-$v"
  chmod 755 "$racine/usr/lib/quorel/quorel"
  strip -o "$racine/usr/libexec/quorel/installer-mise-a-jour" "$sortie/installer-mise-a-jour-essai-$v"
  chmod 755 "$racine/usr/libexec/quorel/installer-mise-a-jour"
  sed -i "s/^Version: .*/Version: ${versions[$v]}/" "$racine/DEBIAN/control"
  (cd "$racine" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort |
     xargs -d '\n' md5sum > DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zgzip -z1 -b "$racine" "$sortie/quorel_${v^^}.deb" >/dev/null
done
rm -rf "$travail"
