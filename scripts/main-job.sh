#!/usr/bin/env bash
# The main job on the embedded defaults: start the local sealing service,
# seal a sample directory until every seal is complete, then verify it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
bash scripts/build.sh -- quorvantis-cli quorvantis-sealserver quorvantis-sealverifier
bin="$root/build/bin"

sample="$root/build/sample-vault"
mkdir -p "$sample/letters" "$sample/photos"
[ -f "$sample/readme.txt" ] || echo "Sealed by Sigil Vault on $(date -u +%F)." >"$sample/readme.txt"
[ -f "$sample/letters/offer.txt" ] || printf 'Dear reader,\nthis offer stands until the end of the month.\n' >"$sample/letters/offer.txt"
[ -f "$sample/photos/pixels.bin" ] || head -c 65536 /dev/urandom >"$sample/photos/pixels.bin"

server_log="$root/build/sealserver.log"
echo "== Starting the local sealing service (log: $server_log)"
"$bin/quorvantis-sealserver" >"$server_log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  if grep -q "listening on" "$server_log" 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then cat "$server_log"; echo "The sealing service did not start."; exit 1; fi
  sleep 0.2
done

echo "== Sealing $sample until every seal is complete"
status=2
for round in $(seq 1 30); do
  set +e
  "$bin/quorvantis-cli" --sealDirectory "$sample" --reportScanResult
  status=$?
  set -e
  echo "-- round $round: exit status $status"
  [ "$status" -eq 2 ] || break
  sleep 2
done
if [ "$status" -ne 0 ]; then echo "Sealing did not complete (status $status)."; exit 1; fi

echo "== Verifying every sealed file against its seal"
cd "$sample"
mapfile -t files < <(find . -type f ! -name '*.seal' ! -name '*.ssig' ! -name '.*.sealstate' ! -name 'sealarchive.zip' ! -name '.~lock.sigilvault' | sort)
"$bin/quorvantis-sealdir" "${files[@]}"
echo "All files have been successfully verified against their seals:"
find . -type f ! -name '.~lock.sigilvault' | sort | sed 's/^/  /'
echo "== Done: ${#files[@]} files sealed and verified; the seals lie beside the files in $sample"
