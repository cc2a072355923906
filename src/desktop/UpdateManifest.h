#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PublisherKey;

/// The publisher's signed statement of what the update server offers: the
/// release's client version, the package's file name, size and SHA-256, and
/// the moment after which the statement no longer counts. The update server
/// publishes it beside the version file with a detached Ed25519 signature of
/// its exact bytes (docs/update-manifest.md). Only the publisher can make
/// one, so a server that replays an older signed package as the current
/// release is caught by the expiry, and one that offers another package by
/// its name, size or hash.
struct UpdateManifest {
    static constexpr const char* kFormat = "sigilvault-update-manifest/1";

    std::string version;      // the client version text of the release
    std::string package;      // the package's file name on the update server
    uint64_t size = 0;        // the package's size in bytes
    std::string sha256;       // the package's SHA-256, 64 lower-case hex digits
    int64_t expires = 0;      // seconds since 1970 (UTC)
    std::string expiresText;  // as written, "YYYY-MM-DDTHH:MM:SSZ"

    /// The manifest in `bytes` once `signature` (64 bytes) proves it the
    /// publisher's; its text is read only then. Throws ProcessingException
    /// "The update server's manifest does not carry a valid signature of
    /// its publisher, so no update is offered." for any other signature, and
    /// "The update manifest is malformed: <problem>." for signed text that
    /// is not a manifest of this format.
    static UpdateManifest verified(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& signature,
                                   const PublisherKey& publisher);

    /// The manifest's text read without looking at a signature (verified()
    /// above is the only caller outside tests). Throws the "malformed" error.
    static UpdateManifest parse(const std::vector<uint8_t>& bytes);

    /// Throws ProcessingException, each message ending "so no update is
    /// offered.", unless the manifest names `versionText` (the version
    /// file's text, compared byte for byte), names `packageName`, and has not
    /// expired at `now` (seconds since 1970).
    void checkOffer(const std::string& versionText, const std::string& packageName, int64_t now) const;

    /// Throws ProcessingException "The downloaded update package does not
    /// match its signed manifest, so it was neither saved nor opened."
    /// unless `package` has exactly the manifest's size and SHA-256.
    void checkPackage(const std::vector<uint8_t>& package) const;
};
