/*
 * Opens the user's key store, loads the private key and wraps it in a Signer, for signing and for
 * verifying alike.
 */
#include "command/commands/KeySource.h"

#include "command/Output.h"
#include "core/ProcessingException.h"
#include "keystore/UserSigningKey.h"
#include "signing/Signer.h"

namespace KeySource {

namespace {

std::unique_ptr<Signer> storedSigner(Output& output) {
    UserSigningKey key = UserSigningKey::open();
    std::string movedFrom;
    const std::optional<std::vector<uint8_t>> bytes = key.load(&movedFrom);
    if (!movedFrom.empty())
        output.note("Moved your signing key from " + movedFrom + " into " + key.where() + ".");
    // An empty item counts as no key, as in "quorvantis key", so the Signer is not built from zero
    // bytes.
    if (!bytes || bytes->empty())
        throw ProcessingException("You have no signing key yet: create one with \"quorvantis key create\".");
    return std::make_unique<Signer>(*bytes);
}

}  // namespace

// Both functions return a Signer on the full private key; the caller owns it.
std::unique_ptr<Signer> signerForSigning(Output& output) { return storedSigner(output); }
std::unique_ptr<Signer> signerForVerifying(Output& output) { return storedSigner(output); }

}  // namespace KeySource
