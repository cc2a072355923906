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
  wait_until 20 "window \"$1\" shown" import -silent -window "$1" "$E2E_SHOTS/$2"
}

start_app() {  # LOG_NAME
  "$bin/sigilvault" >"$scratch/$1" 2>&1 &
  app_pid=$!
}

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

echo "1. sealing the vault"
start_app app-sealing.log
wait_until 60 "every file registered" all_registered
screenshot "Sigil Vault" sigilvault-main-window.png
# The 30-second rescan fetches the seals the service has anchored meanwhile.
wait_until 150 "every file completely sealed" all_sealed
wait_until 30 "every file tagged Green" all_tagged_green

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

echo "4. screenshots of the preferences and of a verification"
"$bin/sigilvault" --preferences || fail "the preferences request was not handed over"
screenshot "Preferences" sigilvault-preferences.png
"$bin/sigilvault" "$changed" || fail "the verification request was not handed over"
screenshot "Verification" sigilvault-verification.png
stop_app

echo "5. verify-only: a changed file turns Red and nothing is registered"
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
start_app app-verify-only.log
wait_until 60 "the changed file tagged Red" tagged "$suspect" Red
sleep 3
[ ! -e "$(dirname "$suspect")/.$(basename "$suspect").sealstate" ] || fail "verify-only registered the changed file"
cmp -s "$suspect.seal" "$scratch/suspect.seal" || fail "verify-only replaced the seal"
[ ! -e "$suspect.previous.1.seal" ] || fail "verify-only retired the seal"
registered_after=$(grep -c 'register' "$scratch/service.log" || true)
[ "$registered_before" = "$registered_after" ] || fail "the service received registrations during verify-only"
stop_app
echo "sigilvault end-to-end run passed"
