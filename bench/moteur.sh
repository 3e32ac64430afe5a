#!/usr/bin/env bash
# The media engine against the best tools for the same work, side by side in
# one run, on media made here with ffmpeg:
#   engine_photo_ratio_vs_vips    24 photos of 12 MP to widths 320/640/1280,
#                                 quality 85: the engine's job over
#                                 vipsthumbnail making the same 72 files on
#                                 every core
#   engine_video_ratio_vs_ffmpeg  a 20 s 1080p H.264 clip to the same three
#                                 widths: the engine's job over one ffmpeg
#                                 with a split filter
#   engine_hdr_ratio_vs_ffmpeg    a 10 s 1080p HLG 10-bit HEVC clip (as phones
#                                 record) to the same three widths, tone-mapped
#                                 to SDR BT.709: the engine's job over one
#                                 ffmpeg running the same tone-mapping graph
#                                 with a split filter
#   engine_peak_memory_mib        the engine's peak resident memory, photo job
# Each side runs twice (QUOREL_BENCH_TOURS), turn about (the side that starts
# alternates), its files checked alike (count, widths, decoded to the end),
# and keeps its better time, so that a burst of other work on the machine weighs on both alike; the
# processor time of each side is printed beside it. Everything here runs at
# the engine's niceness (references, engine, polling), so that other work on
# the machine favours neither side and only the work itself is compared.
#   bench/moteur.sh <build dir>
set -euo pipefail
NICE=10
if [ "$(nice)" -lt "$NICE" ]; then
  exec nice -n $((NICE - $(nice))) bash "$0" "$@"
fi

BUILD=$(cd "${1:?usage : bench/moteur.sh <dossier de build>}" && pwd)
BIN=$BUILD/bin
TOURS=${QUOREL_BENCH_TOURS:-2}
WIDTHS=(320 640 1280)
for outil in quorel-media ffmpeg ffprobe vipsthumbnail vipsheader vips curl python3; do
  command -v "$outil" >/dev/null || [ -x "$BIN/$outil" ] || {
    echo "bench moteur : $outil introuvable" >&2
    exit 1
  }
done

TRAVAIL=$(mktemp -d)
MOTEUR=
finir() {
  # The engine ends with status 1 when it is stopped: not a failure here.
  [ -n "$MOTEUR" ] && kill "$MOTEUR" 2>/dev/null && { wait "$MOTEUR" 2>/dev/null || true; }
  rm -rf "$TRAVAIL"
}
trap finir EXIT

# --- Media -------------------------------------------------------------------
mkdir -p "$TRAVAIL/photos"
for i in 1 2 3 4; do
  ffmpeg -v error -f lavfi -i "testsrc2=size=4000x3000" -vf "noise=alls=$((10 + i * 3)):allf=u" \
    -frames:v 1 -q:v 3 "$TRAVAIL/source-$i.jpg"
done
for i in $(seq -w 1 24); do
  cp "$TRAVAIL/source-$(((10#$i - 1) % 4 + 1)).jpg" "$TRAVAIL/photos/photo-$i.jpg"
done
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440" \
  -t 20 -c:v libx264 -preset fast -pix_fmt yuv420p -c:a aac -shortest "$TRAVAIL/clip.mp4"

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440" -t 10 \
  -vf "format=gbrp,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=pc:t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv,format=yuv420p10le" \
  -c:v libx265 -preset ultrafast -x265-params colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:log-level=error \
  -tag:v hvc1 -c:a aac -shortest "$TRAVAIL/hdr.mov"

maintenant() { date +%s.%N; }
duree() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }

# --- References ----------------------------------------------------------------
reference_photos() {
  local sortie=$TRAVAIL/ref-photos
  rm -rf "$sortie" && mkdir -p "$sortie"
  local coeurs
  coeurs=$(nproc)
  # One vipsthumbnail per width and per share of the photos, on every core.
  for w in "${WIDTHS[@]}"; do
    ls "$TRAVAIL"/photos/*.jpg | split -n "r/$coeurs" --filter="xargs echo $w"
  done | xargs -P "$coeurs" -L 1 sh -c \
    'w=$0; exec vipsthumbnail -s "${w}x" -o "'"$sortie"'/%s-${w}w.jpg[Q=85,strip]" "$@"'
  [ "$(ls "$sortie" | wc -l)" -eq 72 ] || { echo "bench moteur : vipsthumbnail incomplet" >&2; exit 1; }
}

reference_video() {
  local sortie=$TRAVAIL/ref-video graphe="[0:v:0]split=3[a][b][c]" args=()
  rm -rf "$sortie" && mkdir -p "$sortie"
  graphe+=";[a]scale=${WIDTHS[0]}:-2[v0];[b]scale=${WIDTHS[1]}:-2[v1];[c]scale=${WIDTHS[2]}:-2[v2]"
  for i in 0 1 2; do
    args+=(-map "[v$i]" -map "0:a:0?" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p
      -c:a aac -b:a 128k -movflags +faststart "$sortie/clip-${WIDTHS[i]}w.mp4")
  done
  ffmpeg -v error -nostdin -y -i "$TRAVAIL/clip.mp4" -filter_complex "$graphe" "${args[@]}"
}

# The engine's own graph for this clip: tone-mapped once at the largest
# width, then split and scaled.
reference_hdr() {
  local sortie=$TRAVAIL/ref-hdr args=()
  local graphe="[0:v:0]zscale=w=1280:h=720:pin=bt2020:min=bt2020nc:rin=tv:tin=arib-std-b67:t=linear:npl=100"
  graphe+=",format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv"
  graphe+=",format=yuv420p,split=3[s0][s1][s2];[s0]scale=320:180,setsar=1[v0];[s1]scale=640:360,setsar=1[v1]"
  graphe+=";[s2]scale=1280:720,setsar=1[v2]"
  rm -rf "$sortie" && mkdir -p "$sortie"
  for i in 0 1 2; do
    args+=(-map "[v$i]" -map "0:a:0?" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p
      -c:a aac -b:a 128k -movflags +faststart -color_primaries bt709 -color_trc bt709
      -colorspace bt709 -color_range tv "$sortie/hdr-${WIDTHS[i]}w.mp4")
  done
  ffmpeg -v error -nostdin -y -i "$TRAVAIL/hdr.mov" -filter_complex "$graphe" "${args[@]}"
}

# --- The engine ----------------------------------------------------------------
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
QUOREL_FFMPEG=$BIN/quorel-ffmpeg QUOREL_FFPROBE=$BIN/quorel-ffprobe HOME=$TRAVAIL \
  "$BIN/quorel-media" ui --no-open --port "$PORT" >/dev/null 2>&1 &
MOTEUR=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
  sleep 0.1
done
JETON=$(curl -s "http://127.0.0.1:$PORT/" | sed -n "s/.*const token='\([^']*\)'.*/\1/p")
api() {
  curl -s -H "X-Quorel-Token: $JETON" -H "Content-Type: application/json" "$@"
}
json() { python3 -c "import json, sys; print(json.dumps($1))" "${@:2}"; }

CHEMINS=$(json 'sys.argv[1:]' "$TRAVAIL"/photos/*.jpg "$TRAVAIL/clip.mp4")
api -d "{\"paths\": $CHEMINS}" "http://127.0.0.1:$PORT/api/sources" >"$TRAVAIL/sources.json"
ids() {
  python3 -c "import json, sys; print(json.dumps([s['id'] for s in json.load(open(sys.argv[1]))['sources'] if s['type'] == sys.argv[2]]))" \
    "$TRAVAIL/sources.json" "$1"
}
PHOTOS=$(ids image)
VIDEO=$(ids video)
HDR=$(api -d "{\"paths\": $(json 'sys.argv[1:]' "$TRAVAIL/hdr.mov")}" "http://127.0.0.1:$PORT/api/sources" |
  python3 -c 'import json, sys; print(json.dumps([s["id"] for s in json.load(sys.stdin)["sources"]]))')

# Runs one job to its end; fails unless every variant was made. Followed as
# the page does, lightly: one process for the whole job, polling ten times a
# second over one kept-alive connection, so that polling takes next to
# nothing from the cores that it measures.
job() {
  local sources=$1 reglages=$2 attendus=$3 id
  rm -rf "$TRAVAIL/sorties"
  id=$(api -d "{\"sources\": $sources, \"destination\": \"$TRAVAIL/sorties\", \"settings\": $reglages}" \
    "http://127.0.0.1:$PORT/api/jobs" | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
  python3 - "$PORT" "$JETON" "$id" "$attendus" <<'PY' || exit 1
import http.client, json, sys, time
port, jeton, ident, attendus = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
connexion = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
while True:
    connexion.request("GET", f"/api/jobs/{ident}", headers={"X-Quorel-Token": jeton})
    reponse = connexion.getresponse()
    corps = reponse.read()
    etat = json.loads(corps) if reponse.status == 200 else {}
    if etat.get("state") == "done":
        if etat.get("failures") == [] and etat.get("completed") == attendus:
            sys.exit(0)
        sys.exit(f"bench moteur : tâche incomplète : {corps.decode()}")
    if etat.get("state") not in ("queued", "running"):
        sys.exit(f"bench moteur : tâche {etat.get('state', reponse.status)}")
    time.sleep(0.1)
PY
}

# Processor time (user and system, in seconds) that a reference's processes
# used, or that the engine and its tools used during one job: beside the wall
# clock, a figure that other work on the machine barely moves.
cpu_moteur() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13 + $14 + $15) / tick }' \
    "/proc/$MOTEUR/stat"
}

# Runs "$@" and prints its wall-clock seconds and its processor seconds.
chrono() {
  local debut fin cpu_avant cpu_apres
  if [ "$1" = job ]; then
    cpu_avant=$(cpu_moteur)
    debut=$(maintenant)
    "$@" >/dev/null
    fin=$(maintenant)
    cpu_apres=$(cpu_moteur)
  else
    cpu_avant=0
    debut=$(maintenant)
    cpu_apres=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' bash -c "$(declare -f "$1"); TRAVAIL=$TRAVAIL WIDTHS=(${WIDTHS[*]}); $1")
    fin=$(maintenant)
  fi
  echo "$(duree "$debut" "$fin") $(duree "$cpu_avant" "$cpu_apres")"
}

# The files one side made, checked alike for both: their number, each width
# asked once per source, and every file decoded to its end.
verifier_sorties() {
  local dossier=$1 attendus=$2 genre=$3 qui=$4
  python3 - "$dossier" "$attendus" "$genre" "${WIDTHS[@]}" <<'PY' || {
import collections, pathlib, subprocess, sys
dossier, attendus, genre, *largeurs = sys.argv[1:]
extensions = {"photo": {".jpg", ".jpeg", ".webp", ".png", ".avif"}, "video": {".mp4", ".webm", ".mov"}}[genre]
fichiers = sorted(f for f in pathlib.Path(dossier).rglob("*") if f.is_file() and f.suffix.lower() in extensions)
if len(fichiers) != int(attendus):
    sys.exit(f"{len(fichiers)} fichiers, {attendus} attendus")
par_largeur = collections.Counter()
for f in fichiers:
    if genre == "photo":
        largeur = subprocess.run(["vipsheader", "-f", "width", str(f)], capture_output=True, text=True, check=True).stdout.strip()
        lecture = subprocess.run(["vips", "avg", str(f)], capture_output=True, text=True)
    else:
        largeur = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width",
                                  "-of", "csv=p=0", str(f)], capture_output=True, text=True, check=True).stdout.strip()
        lecture = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(f), "-f", "null", "-"], capture_output=True, text=True)
    if lecture.returncode != 0 or lecture.stderr.strip():
        sys.exit(f"{f.name} illisible : {lecture.stderr.strip()}")
    par_largeur[largeur] += 1
attendu = {l: int(attendus) // len(largeurs) for l in largeurs}
if dict(par_largeur) != attendu:
    sys.exit(f"largeurs {dict(par_largeur)}, {attendu} attendues")
PY
    echo "bench moteur : sorties de $qui non conformes" >&2
    exit 1
  }
}

# Turn about, and the side that starts alternates from one turn to the next;
# each side's files are checked alike. Sets REF and MOT to each side's
# "wall cpu" figures.
#   alterner <reference> <reference's folder> <engine's sources> <settings> <files> <kind>
alterner() {
  local reference=$1 dossier=$2 sources=$3 reglages=$4 attendus=$5 genre=$6 tour cote
  REF=() MOT=()
  for tour in $(seq "$TOURS"); do
    for cote in $((tour % 2)) $(((tour + 1) % 2)); do
      if [ "$cote" -eq 1 ]; then
        REF+=("$(chrono "$reference")")
        verifier_sorties "$dossier" "$attendus" "$genre" "$reference"
      else
        MOT+=("$(chrono job "$sources" "$reglages" "$attendus")")
        verifier_sorties "$TRAVAIL/sorties" "$attendus" "$genre" "du moteur"
      fi
    done
  done
}

alterner reference_photos "$TRAVAIL/ref-photos" "$PHOTOS" '{"widths": [320, 640, 1280], "quality": 85}' 72 photo
ref_p=("${REF[@]}") mot_p=("${MOT[@]}")
MEMOIRE=$(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$MOTEUR/status")
alterner reference_video "$TRAVAIL/ref-video" "$VIDEO" '{"video_widths": [320, 640, 1280]}' 3 video
ref_v=("${REF[@]}") mot_v=("${MOT[@]}")
alterner reference_hdr "$TRAVAIL/ref-hdr" "$HDR" '{"video_widths": [320, 640, 1280]}' 3 video
ref_h=("${REF[@]}") mot_h=("${MOT[@]}")

# The better of each side's runs, wall clock and processor time apart.
figures() {
  local nom=$1 reference=$2 quoi=$3
  shift 3
  python3 - "$nom" "$reference" "$quoi" "$@" <<'PY'
import sys
nom, reference, quoi, *mesures = sys.argv[1:]
ref = [tuple(map(float, m.split())) for m in mesures][: len(mesures) // 2]
mot = [tuple(map(float, m.split())) for m in mesures][len(mesures) // 2 :]
r_mur, r_cpu = min(m[0] for m in ref), min(m[1] for m in ref)
m_mur, m_cpu = min(m[0] for m in mot), min(m[1] for m in mot)
print(f"{reference}_{quoi}_seconds {r_mur:.3f}")
print(f"engine_{quoi}_seconds {m_mur:.3f}")
print(f"{nom} {m_mur / r_mur:.3f}")
print(f"{reference}_{quoi}_cpu_seconds {r_cpu:.2f}")
print(f"engine_{quoi}_cpu_seconds {m_cpu:.2f}")
print(f"{nom.replace('_ratio_', '_cpu_ratio_')} {m_cpu / r_cpu:.3f}")
PY
}
figures engine_photo_ratio_vs_vips vipsthumbnail photo "${ref_p[@]}" "${mot_p[@]}"
figures engine_video_ratio_vs_ffmpeg ffmpeg_split video "${ref_v[@]}" "${mot_v[@]}"
figures engine_hdr_ratio_vs_ffmpeg ffmpeg_split hdr "${ref_h[@]}" "${mot_h[@]}"
echo "engine_peak_memory_mib $MEMOIRE"
