#!/usr/bin/env bash
# The project's Debian package of this build as Debian's tools judge it:
# lintian finds no error in it, and the metainfo file it carries is valid and
# names the desktop entry it carries (appstreamcli validate-tree).
#   verifier_paquet.sh <build folder>
set -euo pipefail
construction=$1
travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT
cpack -G DEB --config "$construction/CPackConfig.cmake" -B "$travail/cpack" >/dev/null
paquet=$(ls "$travail"/cpack/*.deb)
echo "== lintian $(basename "$paquet")"
lintian --fail-on error --tag-display-limit 0 "$paquet"
dpkg-deb -x "$paquet" "$travail/racine"
# Every link leads, once installed, to a file of the package or of the system.
cd "$travail/racine"
while IFS= read -r -d '' lien; do
  cible=$(readlink "$lien")
  case $cible in
    /*) chemin=$cible ;;
    *) chemin=$(realpath -m -s "$(dirname "/${lien#./}")/$cible") ;;
  esac
  if [ ! -e "$travail/racine$chemin" ] && [ ! -e "$chemin" ]; then
    echo "broken link in the package: /${lien#./} -> $cible"
    exit 1
  fi
done < <(find . -type l -print0)
cd - >/dev/null
echo "== appstreamcli validate-tree"
appstreamcli validate-tree --no-net --explain "$travail/racine"
# The software centre finds the application through its desktop entry.
test -f "$travail/racine/usr/share/applications/app.quorel.desktop.desktop"
grep -q '<id>app.quorel.desktop</id>' "$travail/racine/usr/share/metainfo/app.quorel.desktop.metainfo.xml"
# The root step of updates: the polkit action is well-formed XML, carries its
# French message, and names as its program the helper the package installs,
# which only root may change.
politique=$travail/racine/usr/share/polkit-1/actions/app.quorel.desktop.policy
echo "== polkit action"
xmllint --noout "$politique"
grep -q '<message>Authentification requise pour installer la mise à jour de Quorel</message>' "$politique"
assistant=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$politique")
test "$assistant" = /usr/libexec/quorel/installer-mise-a-jour
test -x "$travail/racine$assistant"
test "$(stat -c '%a' "$travail/racine$assistant")" = 755
