#pragma once

#include <memory>

class Output;
class Signer;

/// The user's signing key for the subcommands that sign or check
/// signatures, from the key store of "quorvantis key".
namespace KeySource {

/// A signer on the stored key. Throws ProcessingException "You have no
/// signing key yet: create one with "quorvantis key create"." when there is
/// none, and the store's error when it cannot be read.
std::unique_ptr<Signer> signerForSigning(Output& output);
/// The same, for checking signatures.
std::unique_ptr<Signer> signerForVerifying(Output& output);

}  // namespace KeySource
