#!/usr/bin/env bash
# The updater's Windows start under wine: an NSIS run and an MSI run, each
# with the stand-in installer recording how it was started.
#   wine_test.sh <mingw programs dir> <wine64 loader> <work dir>
set -uo pipefail
programmes=$(realpath -m "$1") wine=$2 travail=$(realpath -m "$3")
if [ -z "$wine" ] || [ ! -x "$wine" ] || [ ! -f "$programmes/demarrage_wine.exe" ]; then
  echo "SKIP: mingw-w64 or wine64 missing"; exit 77
fi
export WINEPREFIX="$travail/prefixe" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$travail/nsis" "$travail/msi" && mkdir -p "$travail/nsis/base temporaire" "$travail/msi/base temporaire" "$travail/msi/racine/System32"
fenetres() { echo "Z:${1//\//\\}"; }
echec=0
verifier() {  # nom, attendu, obtenu
  if [ "$2" != "$3" ]; then echo "ÉCHEC $1"; echo "  attendu: $2"; echo "  obtenu:  $3"; echec=1; else echo "ok $1"; fi
}
attendre() {  # a file written by the stand-in installer, which outlives the driver
  for _ in $(seq 1 600); do [ -f "$1" ] && return 0; sleep 0.1; done
  echo "ÉCHEC: $1 never appeared"; return 1
}

# NSIS: the driver writes the stand-in's bytes as the installer and starts it.
sortie=$("$wine" "$programmes/demarrage_wine.exe" nsis "$(fenetres "$programmes/faux_installateur.exe")" \
         "$(fenetres "$travail/nsis/base temporaire")" 2>&1); statut=$?
echo "$sortie"
verifier "nsis: status 0" 0 "$statut"
verifier "nsis: failure reported for a missing file" 1 "$(grep -c '^echec: ' <<<"$sortie")"
dossier=$(ls -d "$travail/nsis/base temporaire"/Quorel-0.2.5-updater-* 2>/dev/null | head -1)
verifier "nsis: temporary folder" 1 "$(ls -d "$travail/nsis/base temporaire"/Quorel-0.2.5-updater-* 2>/dev/null | wc -l)"
if attendre "$dossier/Quorel-0.2.5-installer.exe.args"; then
  journal=$(cat "$dossier/Quorel-0.2.5-installer.exe.args")
  verifier "nsis: arguments" $'arg:/P\narg:/UPDATE\narg:/R\narg:/ARGS\narg:--ouvrir\narg:C:\\Mes images\\\narg:dit "oui"' \
    "$(grep '^arg:' <<<"$journal")"
  verifier "nsis: hook before start" "avant-sortie:oui" "$(grep '^avant-sortie:' <<<"$journal")"
else echec=1; fi

# MSI: msiexec is looked up under SYSTEMROOT, where the stand-in waits.
cp "$programmes/faux_installateur.exe" "$travail/msi/racine/System32/msiexec.exe"
sortie=$("$wine" "$programmes/demarrage_wine.exe" msi "$(fenetres "$travail/msi/racine")" \
         "$(fenetres "$travail/msi/base temporaire")" 2>&1); statut=$?
echo "$sortie"
verifier "msi: status 0" 0 "$statut"
dossier=$(ls -d "$travail/msi/base temporaire"/Quorel-0.2.5-updater-* 2>/dev/null | head -1)
if attendre "$travail/msi/racine/System32/msiexec.exe.args"; then
  journal=$(cat "$travail/msi/racine/System32/msiexec.exe.args")
  msi=$(fenetres "$dossier/Quorel-0.2.5-installer.msi")
  ligne=$(grep '^ligne:' <<<"$journal"); ligne=${ligne#ligne:}
  verifier "msi: parameters" \
    "/i \"$msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--ouvrir \"\"C:\\Mes images\\\\\"\" \"\"dit \\\"\"oui\\\"\"\"\"\"" \
    "${ligne#*msiexec.exe\" }"
  verifier "msi: installer written" "$(printf '\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi' | od -An -tx1)" "$(od -An -tx1 <"$dossier/Quorel-0.2.5-installer.msi")"
else echec=1; fi
"${wine%64}server64" -k 2>/dev/null || true
[ $echec -eq 0 ] && echo "wine: all checks passed"
exit $echec
