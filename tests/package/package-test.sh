#!/usr/bin/env bash
# The Debian package as a user gets it:
#   package-test.sh <build dir> <source dir> <check-package-signature program>
# Builds the package with CPack from the build tree, inspects its control
# data and contents, unpacks it into a scratch root and runs the programs
# from there (sealing a directory against the unpacked sealing service, which
# needs the unpacked verifier library), then signs it with the release step
# and checks the signature with openssl and with our own code, before and
# after one flipped byte, and the signed update manifest it publishes.
set -euo pipefail

build=$1
source=$2
check_signature=$3

scratch=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "Building the package"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) \
  || { cat "$scratch/cpack.log"; fail "cpack did not build the package"; }
packages=("$scratch"/out/sigilvault_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "expected one sigilvault_*.deb, found: ${packages[*]}"
package=${packages[0]}
echo "$package"

step "Control data"
info=$(dpkg-deb --info "$package")
echo "$info"
field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = sigilvault ] || fail "package name is $(field Package)"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$ ]] || fail "version $(field Version) is not <version>-<build number>"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture is $(field Architecture)"
depends=$(field Depends)
# Computed from the programs' libraries, not written by hand.
for library in libc6 libssl3 libcurl4; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# A recommendation is installed by default with everything it recommends in
# turn: the package asks for none.
[ -z "$(field Recommends)" ] || fail "the package recommends $(field Recommends)"

step "Contents"
contents=$(dpkg-deb --contents "$package")
echo "$contents"
paths=$(awk '{ print $6 }' <<<"$contents")
while read -r path; do
  case "$path" in
    ./ | ./usr/ | ./usr/*) ;;
    *) fail "$path lies outside /usr" ;;
  esac
done <<<"$paths"
expected=(
  ./usr/bin/quorvantis
  ./usr/bin/quorvantis-cli
  ./usr/bin/quorvantis-sealcheck
  ./usr/bin/quorvantis-sealdir
  ./usr/bin/quorvantis-sealserver
  ./usr/bin/quorvantis-sealverifier
  ./usr/lib/sigilvault/com.quorvantis.vs.test.SealVerifier.so
  ./usr/share/doc/sigilvault/README.md
  ./usr/share/doc/sigilvault/copyright
  ./usr/share/doc/sigilvault/changelog.Debian.gz
  ./usr/share/doc/sigilvault/seal-format.md
  ./usr/share/doc/sigilvault/verification.md
  ./usr/lib/systemd/user/quorvantis-sealserver.service
  ./usr/share/bash-completion/completions/quorvantis
  ./usr/share/zsh/vendor-completions/_quorvantis
)
programs=(quorvantis quorvantis-cli quorvantis-sealdir quorvantis-sealcheck quorvantis-sealserver quorvantis-sealverifier)
[ -x "$build/bin/sigilvault" ] && programs+=(sigilvault)
for program in "${programs[@]}"; do expected+=("./usr/share/man/man1/$program.1.gz"); done
if [ -x "$build/bin/sigilvault" ]; then
  expected+=(
    ./usr/bin/sigilvault
    ./usr/share/applications/com.quorvantis.SigilVault.desktop
    ./usr/share/icons/hicolor/scalable/apps/com.quorvantis.SigilVault.svg
    ./usr/share/mime/packages/com.quorvantis.SigilVault.xml
  )
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$paths" || fail "the package lacks $path"
done
grep -q ' ./usr/bin/quorvantis-sealdir -> quorvantis-cli$' <<<"$contents" \
  || fail "quorvantis-sealdir is not a link to quorvantis-cli"
if awk '$2 != "root/root" { bad = 1 } END { exit !bad }' <<<"$contents"; then
  fail "files not owned by root/root"
fi

step "Lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --tag-display-limit 0 --fail-on error "$package" >"$scratch/lintian.out" 2>&1 \
  || { cat "$scratch/lintian.out"; fail "lintian reports errors"; }
grep -v '^running with root privileges' "$scratch/lintian.out" || true

step "Programs run from the unpacked root"
root="$scratch/root"
dpkg-deb -x "$package" "$root"
bin="$root/usr/bin"
# Nothing of the build tree may help them find their library.
unset LD_LIBRARY_PATH
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
mkdir -p "$HOME"

# Every program answers --version and --help, the desktop one without a display.
for program in "${programs[@]}"; do
  DISPLAY= WAYLAND_DISPLAY= "$bin/$program" --version >"$scratch/version.txt" 2>&1 \
    || { cat "$scratch/version.txt"; fail "$program --version failed"; }
  grep -q "^$program $(dpkg-deb --field "$package" Version | sed 's/-.*//') (build " "$scratch/version.txt" \
    || { cat "$scratch/version.txt"; fail "$program --version names no version"; }
  DISPLAY= WAYLAND_DISPLAY= "$bin/$program" --help >"$scratch/help.txt" 2>&1 \
    || { cat "$scratch/help.txt"; fail "$program --help failed"; }
done
# Every manual page renders without a warning.
for program in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$program.1.gz"
  MANWIDTH=80 man --warnings -l -P cat "$page" >"$scratch/man.txt" 2>"$scratch/man.err" \
    || { cat "$scratch/man.err"; fail "man -l $page failed"; }
  [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; fail "the page of $program has warnings"; }
  grep -q "^NAME" "$scratch/man.txt" || fail "the page of $program has no NAME section"
done
# The completion scripts are those of the packaged program.
cmp -s "$root/usr/share/bash-completion/completions/quorvantis" <("$bin/quorvantis" completion bash) \
  || fail "the packaged bash completion is not the program's"
bash -n "$root/usr/share/bash-completion/completions/quorvantis" || fail "the bash completion does not parse"

"$bin/quorvantis-cli" --help >"$scratch/help.txt" || fail "quorvantis-cli --help failed"
grep -q -- "--sealDirectory" "$scratch/help.txt" || fail "quorvantis-cli --help shows no usage"
# The verifier library a program loads must be the unpacked one.
takes_packaged_library() {
  local found
  found=$(ldd "$bin/$1" | sed -n 's/^[[:space:]]*com\.quorvantis\.vs\.test\.SealVerifier\.so => \(.*\) (0x.*$/\1/p')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$root/usr/lib/sigilvault/com.quorvantis.vs.test.SealVerifier.so")" ] \
    || fail "$1 does not take the verifier library from the package: $(ldd "$bin/$1")"
}
takes_packaged_library quorvantis-cli
takes_packaged_library quorvantis
takes_packaged_library quorvantis-sealverifier
set +e
"$bin/quorvantis-sealverifier" >"$scratch/verifier.out" 2>&1
status=$?
set -e
# Without arguments it refuses the command (status 1) once it has loaded.
[ "$status" -eq 1 ] && grep -q '^SealVerifier: ' "$scratch/verifier.out" \
  || { cat "$scratch/verifier.out"; fail "quorvantis-sealverifier did not run (status $status)"; }
if [ -x "$bin/sigilvault" ]; then takes_packaged_library sigilvault; fi

# A whole sealing round trip: the unpacked console tool against the unpacked
# sealing service; deriving the individual seals runs the packaged library.
"$bin/quorvantis-sealserver" --port 0 --data-dir "$scratch/service" >"$scratch/service.out" 2>"$scratch/service.err" &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$scratch/service.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$scratch/service.err"; fail "the sealing service did not start"; }
  sleep 0.1
done
[ -n "$port" ] || fail "the sealing service did not report its port"
# Both programs take the service from the presets; point them at this one.
mkdir -p "$XDG_CONFIG_HOME/quorvantis"
sed "s|http://127.0.0.1:8780/|http://127.0.0.1:$port/|" "$source/config/presets.json" \
  >"$XDG_CONFIG_HOME/quorvantis/presets.json"
vault="$scratch/vault"
mkdir -p "$vault/letters"
echo "sealed from the package" >"$vault/letters/note.txt"
status=2
for _ in $(seq 1 40); do
  set +e
  "$bin/quorvantis-cli" --sealDirectory "$vault" --reportScanResult >"$scratch/seal.out" 2>&1
  status=$?
  set -e
  [ "$status" -eq 2 ] || break
  sleep 0.5
done
[ "$status" -eq 0 ] || { cat "$scratch/seal.out"; fail "sealing with the unpacked programs ended with status $status"; }
[ -s "$vault/letters/note.txt.seal" ] || fail "no seal was written"
(cd "$vault/letters" && "$bin/quorvantis-sealdir" note.txt >"$scratch/verify.out" 2>&1) \
  || { cat "$scratch/verify.out"; fail "quorvantis-sealdir did not verify the sealed file"; }
# The same seal checked without the service, against the service's ledger file.
"$bin/quorvantis-sealcheck" --ledger "$scratch/service/devledger.jsonl" "$vault/letters/note.txt" \
  >"$scratch/sealcheck.out" 2>&1 \
  || { cat "$scratch/sealcheck.out"; fail "quorvantis-sealcheck did not verify the sealed file"; }

# The command for people against the same service: one wait for every seal.
echo "sealed by quorvantis" >"$vault/letters/second.txt"
QUORVANTIS_SERVER="http://127.0.0.1:$port/platform" "$bin/quorvantis" seal --wait --interval 0.3 --timeout 60 \
  --json "$vault" >"$scratch/quorvantis-seal.out" 2>"$scratch/quorvantis-seal.err" \
  || { cat "$scratch/quorvantis-seal.err"; fail "quorvantis seal --wait did not seal the tree"; }
grep -q '"status":"complete"' "$scratch/quorvantis-seal.out" || fail "quorvantis seal: $(cat "$scratch/quorvantis-seal.out")"

if [ -x "$bin/sigilvault" ]; then
  step "Desktop entry and the seal type"
  command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed (desktop-file-utils)"
  entry="$root/usr/share/applications/com.quorvantis.SigilVault.desktop"
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  grep -q '^MimeType=application/vnd.quorvantis.seal+json;$' "$entry" || fail "the desktop entry claims $(grep MimeType "$entry")"
  # A user's data folder holding what the package puts below /usr/share.
  data="$scratch/xdg-data"
  mkdir -p "$data/mime/packages" "$data/applications"
  cp "$root/usr/share/mime/packages/com.quorvantis.SigilVault.xml" "$data/mime/packages/"
  cp "$entry" "$data/applications/"
  update-mime-database "$data/mime"
  update-desktop-database "$data/applications"
  mime() { XDG_DATA_HOME="$data" XDG_CURRENT_DESKTOP=GNOME xdg-mime query "$@"; }
  type=$(mime filetype "$vault/letters/note.txt.seal")
  [ "$type" = application/vnd.quorvantis.seal+json ] || fail "a seal file has the type $type"
  [ "$(mime default application/vnd.quorvantis.seal+json)" = com.quorvantis.SigilVault.desktop ] \
    || fail "Sigil Vault does not open seals"
  [ -z "$(mime default application/octet-stream)" ] || fail "Sigil Vault claims every unknown file"
fi

step "Release signature"
openssl genpkey -algorithm ED25519 -out "$scratch/publisher.pem"
openssl pkey -in "$scratch/publisher.pem" -pubout -out "$scratch/publisher.pub.pem"
publish="$scratch/publish"
bash "$source/scripts/sign-release.sh" "$scratch/publisher.pem" "$package" "$publish" >"$scratch/sign.out" \
  || { cat "$scratch/sign.out"; fail "the release step failed"; }
cat "$scratch/sign.out"
key_text=$(sed -n 's/^Publisher key: //p' "$scratch/sign.out")
[ -n "$key_text" ] || fail "the release step printed no publisher key"
signature="$package.sig"
[ "$(stat -c %s "$signature")" -eq 64 ] || fail "the signature is not 64 bytes"

served="$publish/downloads/sigilvault"
cmp -s "$package" "$served/Sigilvault.deb" || fail "the published package differs from the signed one"
cmp -s "$signature" "$served/Sigilvault.deb.sig" || fail "the published signature differs"
version=$(dpkg-deb --field "$package" Version)
[ "$(cat "$served/Sigilvault.version")" = "QVSigilvault/${version%-*}/${version##*-}" ] \
  || fail "the version file holds $(cat "$served/Sigilvault.version") for package version $version"

openssl_verifies() {
  openssl pkeyutl -verify -rawin -pubin -inkey "$scratch/publisher.pub.pem" -in "$1" -sigfile "$2" >/dev/null 2>&1
}
openssl_verifies "$package" "$signature" || fail "openssl does not verify the release signature"
"$check_signature" "$key_text" "$package" "$signature" || fail "our check does not verify the release signature"

# The signed manifest names this package and runs out 30 days from now.
manifest="$served/Sigilvault.manifest"
expires=$(sed -n 's/.*"expires":"\([^"]*\)".*/\1/p' "$manifest")
expected="{\"format\":\"sigilvault-update-manifest/1\",\"version\":\"QVSigilvault/${version%-*}/${version##*-}\",\"package\":\"Sigilvault.deb\",\"size\":$(stat -c %s "$package"),\"sha256\":\"$(sha256sum "$package" | cut -c1-64)\",\"expires\":\"$expires\"}"
[ "$(cat "$manifest")" = "$expected" ] || fail "the manifest is $(cat "$manifest"), expected $expected"
days=$(( ($(date -u -d "$expires" +%s) - $(date -u +%s)) / 86400 ))
[ "$days" -eq 29 ] || [ "$days" -eq 30 ] || fail "the manifest expires in $days days, not 30"
openssl_verifies "$manifest" "$served/Sigilvault.manifest.sig" || fail "openssl does not verify the manifest's signature"
"$check_signature" "$key_text" "$manifest" "$served/Sigilvault.manifest.sig" \
  || fail "our check does not verify the manifest's signature"

tampered="$scratch/tampered.deb"
cp "$package" "$tampered"
offset=$(( $(stat -c %s "$tampered") / 2 ))
byte=$(od -An -tu1 -j "$offset" -N1 "$tampered" | tr -d ' ')
printf "$(printf '\\%03o' $(( byte ^ 1 )))" | dd of="$tampered" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$package" "$tampered" && fail "the byte was not flipped"
if openssl_verifies "$tampered" "$signature"; then fail "openssl accepts a package with a flipped byte"; fi
set +e
"$check_signature" "$key_text" "$tampered" "$signature"
status=$?
set -e
[ "$status" -eq 1 ] || fail "our check accepts a package with a flipped byte (status $status)"

step "Package test passed"
