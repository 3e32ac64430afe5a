#!/usr/bin/env bash
# Runs a command as a client of its own Weston compositor, with GTK on its
# Wayland back end and no X11 display left to fall back on. Weston runs on
# its X11 back end inside the caller's X server (Xvfb in the tests): that
# gives it a seat with a keyboard and a pointer, as on a desktop, where the
# headless back end has none and GTK then reports a critical at each start.
#   sous_wayland.sh COMMAND [ARGS…]     (DISPLAY must be set)
set -euo pipefail
: "${DISPLAY:?an X server for Weston to run in}"
runtime=$(mktemp -d)
socket=quorel-$$
export XDG_RUNTIME_DIR=$runtime
weston --backend=x11-backend.so --use-pixman --width=1920 --height=1080 --idle-time=0 \
  --no-config --socket="$socket" >"$runtime/weston.log" 2>&1 &
weston_pid=$!
fin() {
  kill "$weston_pid" 2>/dev/null || true
  wait "$weston_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap fin EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "Weston did not start:" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi
status=0
env -u DISPLAY WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland "$@" || status=$?
exit $status
