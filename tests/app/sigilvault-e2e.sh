#!/usr/bin/env bash
# End-to-end run of the real sigilvault: a virtual display (Xvfb), a private
# D-Bus session with an unlocked gnome-keyring (the Secret Service), the real
# local sealing service and a fresh HOME. Nothing is clicked: the settings
# name the seal directory, and later starts of the program hand it requests
# (export the key pair, open the preferences, verify a file), as a user's
# file manager or shell would.
#
#   sigilvault-e2e.sh BIN_DIR [SCREENSHOT_DIR]
#
# A tray host (trayer, XEmbed) and a notification server (dunst) run in the
# session; xdotool closes the window and drives the tray menu.
#
# Checks: a tree of 50 files is sealed until every file has a complete seal,
# a signature that openssl accepts with the exported public key, and the tag
# "Green"; a file changed afterwards is sealed again without a click and its
# old seal kept; with the window closed the program stays in the tray and
# still seals a changed file; a file it cannot read is told by a
# notification that reaches the server; Quit in the tray menu ends it;
# started with --hidden it shows no window; with verify-only on, a changed
# file turns "Red" and nothing is registered. Screenshots of the main
# window, the tray menu, a notification, the preferences and a verification
# result go to SCREENSHOT_DIR when given.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [SCREENSHOT_DIR]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
shots=${2:-}
if [ -n "$shots" ]; then mkdir -p "$shots"; shots=$(cd "$shots" && pwd); fi

for tool in xvfb-run xauth dbus-run-session dbus-send dbus-monitor gnome-keyring-daemon openssl getfattr import \
  trayer dunst dunstctl xdotool setpriv; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is missing; scripts/install-deps.sh installs it" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ "${KEEP_SCRATCH:-}" = 1 ]; then echo "scratch kept in $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/quorvantis" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY SESSION_MANAGER

# The local sealing service on a free port, with its data in the scratch.
"$bin/quorvantis-sealserver" --port 0 --data-dir "$scratch/service" >"$scratch/service.out" 2>"$scratch/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$scratch/service.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the sealing service did not start:" >&2
  cat "$scratch/service.log" >&2
  exit 1
fi

# The vault: 50 files in three folders.
vault="$scratch/vault"
for i in $(seq 1 50); do
  folder="$vault/folder$((i % 3))"
  mkdir -p "$folder"
  printf 'Document %d of the end-to-end run.\n' "$i" >"$folder/document$i.txt"
done

cat >"$XDG_CONFIG_HOME/quorvantis/sigilvault.ini" <<INI
[General]
sealDirectory=file://$vault
serverURL=http://127.0.0.1:$port/platform
introSeen=true
keychainAccessExplainerShown=true
keepOldSeals=true
INI

export E2E_BIN="$bin" E2E_SHOTS="$shots" E2E_SCRATCH="$scratch" E2E_VAULT="$vault"
here=$(cd "$(dirname "$0")" && pwd)
status=0
timeout --kill-after=10 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash "$here/sigilvault-e2e-session.sh" || status=$?
if [ "$status" -ne 0 ]; then
  echo "---- sigilvault log" >&2
  cat "$scratch"/app*.log >&2 2>/dev/null || true
  echo "---- service log (last lines)" >&2
  tail -20 "$scratch/service.log" >&2
fi
exit "$status"
