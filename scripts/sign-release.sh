#!/usr/bin/env bash
# The release step: signs a Debian package of Sigil Vault with the
# publisher's Ed25519 private key.
#
#   scripts/sign-release.sh [--valid-days DAYS] PRIVATE_KEY.pem PACKAGE.deb [PUBLISH_DIR]
#
# Writes PACKAGE.deb.sig beside the package: the 64-byte detached signature of
# the package's bytes, checked with the key's public half before it takes its
# name. Prints the public key's text form (base64 of its DER), the value of
# the desktop application's "updatePublisherKey" setting and of the build
# option QV_UPDATE_PUBLISHER_KEY.
#
# With PUBLISH_DIR, also lays out the update server's files below it:
#   downloads/sigilvault/Sigilvault.deb            the package
#   downloads/sigilvault/Sigilvault.deb.sig        its signature
#   downloads/sigilvault/Sigilvault.manifest       the signed manifest: the
#       release's client version, the package's name, size and SHA-256, and
#       its expiry, DAYS (default 30) from now (docs/update-manifest.md)
#   downloads/sigilvault/Sigilvault.manifest.sig   the manifest's signature
#   downloads/sigilvault/Sigilvault.version        the package's client version,
#       "QVSigilvault/<version>/<build number>" from its version
#       "<version>-<build number>"
# Publish the version file last: clients that see it fetch the others. The
# application offers no update once the manifest has expired, so run this
# again for the current release (or one the publisher chooses instead)
# before that.
#
# A key pair is made once with:  openssl genpkey -algorithm ED25519 -out publisher.pem
# Keep the private key out of the repository.
set -euo pipefail

fail() { echo "sign-release: $*" >&2; exit 1; }

valid_days=30
if [ "${1:-}" = --valid-days ]; then
  [ $# -ge 2 ] || fail "--valid-days needs a number of days."
  valid_days=$2
  shift 2
fi
[[ "$valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || fail "--valid-days takes a whole number of days from 1 to 9999, not $valid_days ."
[ $# -eq 2 ] || [ $# -eq 3 ] || fail "usage: $0 [--valid-days DAYS] PRIVATE_KEY.pem PACKAGE.deb [PUBLISH_DIR]"
key=$1
package=$2
publish=${3:-}
[ -r "$key" ] || fail "cannot read the private key file $key ."
[ -r "$package" ] || fail "cannot read the package $package ."

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key' \
  || fail "$key is not an Ed25519 private key in PEM form."
openssl pkey -in "$key" -pubout -out "$workdir/public.pem"

# Sign, check with the public half, and only then give the signature its name.
openssl pkeyutl -sign -rawin -inkey "$key" -in "$package" -out "$workdir/package.sig"
openssl pkeyutl -verify -rawin -pubin -inkey "$workdir/public.pem" -in "$package" \
  -sigfile "$workdir/package.sig" >/dev/null || fail "the new signature does not verify."
cp "$workdir/package.sig" "$package.sig.tmp"
mv -f "$package.sig.tmp" "$package.sig"

public_text=$(openssl pkey -pubin -in "$workdir/public.pem" -outform DER | base64 -w0)

if [ -n "$publish" ]; then
  version=$(dpkg-deb --field "$package" Version) || fail "cannot read the version of $package ."
  case "$version" in
    *-*) client_version="QVSigilvault/${version%-*}/${version##*-}" ;;
    *) fail "the package version $version has no build number (expected <version>-<build number>)." ;;
  esac
  # Written into JSON as it is: only the characters of a Debian version.
  [[ "$client_version" =~ ^[A-Za-z0-9./+~:-]+$ ]] || fail "the package version $version has characters a client version cannot have."
  size=$(stat -c %s "$package")
  sha256=$(openssl dgst -sha256 -r "$package" | cut -c1-64)
  expires=$(date -u -d "+$valid_days days" +%Y-%m-%dT%H:%M:%SZ)
  printf '{"format":"sigilvault-update-manifest/1","version":"%s","package":"Sigilvault.deb","size":%s,"sha256":"%s","expires":"%s"}\n' \
    "$client_version" "$size" "$sha256" "$expires" >"$workdir/manifest"
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$workdir/manifest" -out "$workdir/manifest.sig"
  openssl pkeyutl -verify -rawin -pubin -inkey "$workdir/public.pem" -in "$workdir/manifest" \
    -sigfile "$workdir/manifest.sig" >/dev/null || fail "the manifest's signature does not verify."

  dir="$publish/downloads/sigilvault"
  mkdir -p "$dir"
  cp "$package" "$dir/Sigilvault.deb.tmp" && mv -f "$dir/Sigilvault.deb.tmp" "$dir/Sigilvault.deb"
  cp "$package.sig" "$dir/Sigilvault.deb.sig.tmp" && mv -f "$dir/Sigilvault.deb.sig.tmp" "$dir/Sigilvault.deb.sig"
  cp "$workdir/manifest.sig" "$dir/Sigilvault.manifest.sig.tmp"
  mv -f "$dir/Sigilvault.manifest.sig.tmp" "$dir/Sigilvault.manifest.sig"
  cp "$workdir/manifest" "$dir/Sigilvault.manifest.tmp" && mv -f "$dir/Sigilvault.manifest.tmp" "$dir/Sigilvault.manifest"
  printf '%s\n' "$client_version" >"$dir/Sigilvault.version.tmp"
  mv -f "$dir/Sigilvault.version.tmp" "$dir/Sigilvault.version"
  echo "Update files for $client_version in $dir (manifest valid until $expires)"
fi

echo "Signature: $package.sig"
echo "Publisher key: $public_text"
