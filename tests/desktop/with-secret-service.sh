#!/usr/bin/env bash
# Runs a program inside a private D-Bus session with a gnome-keyring of its
# own (the Secret Service), unlocked, in a scratch home: the tests never touch
# a user's keyring and need no desktop session. When the keyring does not
# come up the run fails with a message instead of hanging.
#
# With --without-login-keyring the keyring starts with no login keyring at
# all (an empty data directory, nothing unlocked), as on a desktop that never
# made one: storing an item then fails, since creating the keyring needs a
# prompt that cannot be shown. The program sees QV_TEST_KEYRING=without-login.
set -euo pipefail
keyring=unlocked
if [ "${1:-}" = --without-login-keyring ]; then
  keyring=without-login
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--without-login-keyring] PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is missing; scripts/install-deps.sh installs it" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Without a display an unlock prompt fails at once instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY
export QV_TEST_KEYRING="$keyring"

status=0
timeout --kill-after=10 150 dbus-run-session -- bash -c '
  set -euo pipefail
  if [ "$QV_TEST_KEYRING" = without-login ]; then
    gnome-keyring-daemon --start --components=secrets >/dev/null
  else
    printf "test keyring password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  fi
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      exec "$@"
    fi
    sleep 0.1
  done
  echo "gnome-keyring did not offer the Secret Service (org.freedesktop.secrets) within 10 seconds" >&2
  exit 1
' with-secret-service "$@" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "$0: $1 did not finish within 150 seconds (a keyring call hung?)" >&2
fi
exit "$status"
