#include "command/commands/KeySource.h"

#include "core/ProcessingException.h"
#include "signing/Signer.h"

namespace KeySource {

std::unique_ptr<Signer> signerForSigning(Output&) { throw ProcessingException("Not available yet."); }
std::unique_ptr<Signer> signerForVerifying(Output&) { throw ProcessingException("Not available yet."); }

}  // namespace KeySource
