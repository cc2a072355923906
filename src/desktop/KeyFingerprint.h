#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The fingerprint by which a person recognises a signature key: the
/// SHA-256 of its public key in DER (SubjectPublicKeyInfo, as exported to
/// <name>.signaturekey.public.der), as 16 groups of four upper-case hex
/// digits, e.g. "3F2A 9C1B ... 07DE". `openssl pkey -pubin -inform DER -in
/// FILE -outform DER | sha256sum` gives the same digits.
std::string keyFingerprint(const std::vector<uint8_t>& publicKeyDer);
