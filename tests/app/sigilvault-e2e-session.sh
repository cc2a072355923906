#!/usr/bin/env bash
# The part of sigilvault-e2e.sh that runs inside the display and the D-Bus
# session. Environment: E2E_BIN, E2E_SHOTS, E2E_SCRATCH, E2E_VAULT.
set -euo pipefail
bin=$E2E_BIN
vault=$E2E_VAULT
scratch=$E2E_SCRATCH
app_pid=

fail() {
  echo "FAILED: $*" >&2
  echo "---- windows on the display" >&2
  for w in $(xdotool search --name '.*' 2>/dev/null || true); do
    echo "$w [$(xdotool getwindowname "$w" 2>/dev/null || true)] $(xdotool getwindowgeometry "$w" 2>/dev/null | tr '\n' ' ')" >&2
  done
  echo "---- tray host" >&2
  cat "$scratch/trayer.log" >&2 2>/dev/null || true
  exit 1
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every half second.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited $seconds s)"
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then fail "sigilvault ended while waiting: $what"; fi
    sleep 0.5
  done
}

screenshot() {  # WINDOW_TITLE FILE
  [ -n "$E2E_SHOTS" ] || return 0
  wait_until 20 "window \"$1\" shown" sh -c "xdotool search --onlyvisible --name '^$1\$' >/dev/null"
  # Painted, and filled from the keyring.
  sleep 2
  import -silent -window "$(xdotool search --onlyvisible --name "^$1\$" | head -1)" "$E2E_SHOTS/$2"
}

# As root the program runs without the power to read any file whatever its
# mode, so that a file made unreadable is unreadable to it too.
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search --)
fi

start_app() {  # LOG_NAME [OPTION...]
  local log=$1
  shift
  "${as_user[@]}" "$bin/sigilvault" "$@" >"$scratch/$log" 2>&1 &
  app_pid=$!
}

# The windows of the program, by width: the tray icon is the small one. (An if, not &&: under pipefail a last miss would fail.)
width_of() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
windows_wider() {  # MIN MAX [--onlyvisible]
  local min=$1 max=$2 w
  shift 2
  # Every window, compared by name here: a search by name misses the
  # embedded tray icon.
  for w in $(xdotool search "$@" --name '.*' 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null || true)" = "Sigil Vault" ] || continue
    if [ "$(width_of "$w")" -ge "$min" ] && [ "$(width_of "$w")" -le "$max" ]; then echo "$w"; fi
  done
}
visible_main_window() { windows_wider 101 10000 --onlyvisible | head -1; }
tray_icon() { windows_wider 8 64 --onlyvisible | head -1; }
has_tray_icon() { [ -n "$(tray_icon)" ]; }
has_main_window() { [ -n "$(visible_main_window)" ]; }
no_main_window() { [ -z "$(visible_main_window)" ]; }

# Notifications as the bus carried them to the notification server.
notified() { grep -q -- "$1" "$scratch/notifications.log"; }

stop_app() {
  kill -TERM "$app_pid"
  wait "$app_pid" || fail "sigilvault did not end cleanly on SIGTERM"
  app_pid=
}

files() { find "$vault" -name 'document*.txt' | sort; }

# Every file sealed completely: a seal and no state file.
all_sealed() {
  local file
  for file in $(files); do
    [ -s "$file.seal" ] || return 1
    [ ! -e "$(dirname "$file")/.$(basename "$file").sealstate" ] || return 1
  done
}

all_registered() {
  local file
  for file in $(files); do
    [ -e "$(dirname "$file")/.$(basename "$file").sealstate" ] || [ -s "$file.seal" ] || return 1
  done
}

tag_of() { getfattr --absolute-names -n user.xdg.tags --only-values "$1" 2>/dev/null || true; }

tagged() {  # FILE TAG
  [ "$(tag_of "$1")" = "$2" ]
}

all_tagged_green() {
  local file
  for file in $(files); do tagged "$file" Green || return 1; done
}

# The keyring, unlocked, as a desktop session would have it.
printf 'e2e keyring password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
keyring_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
wait_until 10 "the Secret Service on the session bus" keyring_up

# A tray host (XEmbed) and a notification server, as a desktop has them;
# every notification sent on the bus is logged.
trayer --edge top --align right --widthtype pixel --width 160 --height 28 --SetDockType true \
  >"$scratch/trayer.log" 2>&1 &
dunst >"$scratch/dunst.log" 2>&1 &
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$scratch/notifications.log" 2>&1 &
notification_server_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true"
}
wait_until 10 "the notification server on the session bus" notification_server_up

echo "1. sealing the vault"
start_app app-sealing.log
wait_until 20 "the tray icon" has_tray_icon
wait_until 60 "every file registered" all_registered
# The 30-second rescan fetches the seals the service has anchored meanwhile.
wait_until 150 "every file completely sealed" all_sealed
wait_until 30 "every file tagged Green" all_tagged_green
wait_until 20 "the main window" has_main_window
sleep 1
if [ -n "$E2E_SHOTS" ]; then import -silent -window "$(visible_main_window)" "$E2E_SHOTS/sigilvault-main-window.png"; fi

echo "2. signatures, checked with the exported public key"
keys="$scratch/keys"
mkdir -p "$keys"
"$bin/sigilvault" --export-keys "$keys" || fail "the key export was not handed over"
wait_until 20 "the exported key files" test -s "$keys/SigilVault.signaturekey.private.der"
[ "$(stat -c %a "$keys/SigilVault.signaturekey.private.der")" = 600 ] || fail "the private key file is not 0600"
openssl pkey -pubin -inform DER -in "$keys/SigilVault.signaturekey.public.der" -outform PEM |
  cmp -s - "$keys/SigilVault.signaturekey.public.pem" || fail "the DER and PEM public keys differ"
for file in $(files); do
  openssl dgst -sha256 -verify "$keys/SigilVault.signaturekey.public.pem" -signature "$file.ssig" "$file" >/dev/null ||
    fail "openssl does not accept the signature of $file"
done

echo "3. a changed file is sealed again by the watcher, its old seal kept"
changed="$vault/folder1/document1.txt"
cp "$changed.seal" "$scratch/first.seal"
printf 'Changed after sealing.\n' >>"$changed"
previous_kept() { cmp -s "$changed.previous.1.seal" "$scratch/first.seal"; }
wait_until 30 "the old seal kept as a previous seal" previous_kept
resealed() { [ -s "$changed.seal" ] && ! cmp -s "$changed.seal" "$scratch/first.seal" && all_sealed; }
wait_until 120 "the changed file sealed again" resealed
wait_until 30 "the changed file tagged Green again" tagged "$changed" Green

echo "4. closed to the tray, it goes on sealing"
main=$(visible_main_window)
[ -n "$main" ] || fail "no main window"
xdotool windowfocus --sync "$main"
xdotool key ctrl+w
wait_until 10 "the window closed" no_main_window
kill -0 "$app_pid" || fail "closing the window ended the program"
wait_until 10 "the notice that it keeps running in the tray" notified "keeps running in the tray"
closed="$vault/folder2/document5.txt"
cp "$closed.seal" "$scratch/closed.seal"
printf 'Changed with the window closed.\n' >>"$closed"
resealed_closed() { [ -s "$closed.seal" ] && ! cmp -s "$closed.seal" "$scratch/closed.seal" && all_sealed; }
wait_until 120 "the file changed with the window closed sealed again" resealed_closed
no_main_window || fail "the window came back by itself"

echo "5. a file it cannot read: a notification, no alert"
secret="$vault/folder0/unreadable.txt"
(umask 077 && printf 'Nobody may read this.\n' >"$secret.tmp")
chmod 000 "$secret.tmp"
mv "$secret.tmp" "$secret"
wait_until 30 "the notification of the file passed over" notified "1 file passed over"
notified "Passed over $secret" || fail "the notification does not name $secret"
bubble() { xdotool search --onlyvisible --class dunst 2>/dev/null | head -1; }
has_bubble() { [ -n "$(bubble)" ]; }
wait_until 10 "the notification shown" has_bubble
if [ -n "$E2E_SHOTS" ]; then import -silent -window "$(bubble)" "$E2E_SHOTS/sigilvault-notification.png"; fi
# Once it has timed out, the server keeps it in its history.
wait_until 40 "the notification in the server's history" sh -c 'dunstctl history | grep -q "passed over"'
rm -f "$secret"

echo "6. screenshots of the preferences and of a verification"
"$bin/sigilvault" --preferences || fail "the preferences request was not handed over"
screenshot "Preferences" sigilvault-preferences.png
"$bin/sigilvault" "$changed" || fail "the verification request was not handed over"
screenshot "Verification" sigilvault-verification.png
for title in Preferences Verification; do
  w=$(xdotool search --onlyvisible --name "^$title\$" | head -1)
  [ -z "$w" ] || { xdotool windowfocus --sync "$w"; xdotool key Escape; }
done

echo "7. quit from the tray menu"
icon=$(tray_icon)
[ -n "$icon" ] || fail "no tray icon"
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$X icon_y=$Y icon_width=$WIDTH
xdotool mousemove $((icon_x + 8)) $((icon_y + 8))
sleep 0.3
xdotool click 3
# With the window closed, the one large window of the program is its menu.
tray_menu() { windows_wider 65 10000 --onlyvisible | head -1; }
has_tray_menu() { [ -n "$(tray_menu)" ]; }
wait_until 10 "the tray menu" has_tray_menu
eval "$(xdotool getwindowgeometry --shell "$(tray_menu)")"
sleep 0.5
if [ -n "$E2E_SHOTS" ]; then
  # The menu with the tray icon above it.
  left=$((X - 16)) right=$((icon_x + icon_width + 16)) bottom=$((Y + HEIGHT + 12))
  [ "$right" -le 1280 ] || right=1280
  import -silent -window root "$scratch/screen.png"
  convert "$scratch/screen.png" -crop "$((right - left))x${bottom}+${left}+0" +repage \
    "$E2E_SHOTS/sigilvault-tray-menu.png"
fi
# Quit is the last entry.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 14))
sleep 0.3
xdotool click 1
for _ in $(seq 40); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$app_pid" 2>/dev/null; then fail "Quit in the tray menu did not end the program"; fi
wait "$app_pid" || fail "sigilvault did not end cleanly after Quit"
app_pid=

echo "8. verify-only: a changed file turns Red and nothing is registered"
ini="$XDG_CONFIG_HOME/quorvantis/sigilvault.ini"
if grep -q '^verifyOnly=' "$ini"; then
  sed -i 's/^verifyOnly=.*/verifyOnly=true/' "$ini"
else
  sed -i 's/^\[General\]$/&\nverifyOnly=true/' "$ini"
fi
[ "$(grep -c '^verifyOnly=true$' "$ini")" = 1 ] || fail "verify-only not set"
suspect="$vault/folder2/document2.txt"
cp "$suspect.seal" "$scratch/suspect.seal"
registered_before=$(grep -c 'register' "$scratch/service.log" || true)
printf 'Changed while only verifying.\n' >>"$suspect"
# Started as at login: in the tray, without a window.
start_app app-verify-only.log --hidden
wait_until 20 "the tray icon" has_tray_icon
wait_until 60 "the changed file tagged Red" tagged "$suspect" Red
no_main_window || fail "started with --hidden, the window shows"
sleep 3
[ ! -e "$(dirname "$suspect")/.$(basename "$suspect").sealstate" ] || fail "verify-only registered the changed file"
cmp -s "$suspect.seal" "$scratch/suspect.seal" || fail "verify-only replaced the seal"
[ ! -e "$suspect.previous.1.seal" ] || fail "verify-only retired the seal"
registered_after=$(grep -c 'register' "$scratch/service.log" || true)
[ "$registered_before" = "$registered_after" ] || fail "the service received registrations during verify-only"
stop_app
echo "sigilvault end-to-end run passed"
