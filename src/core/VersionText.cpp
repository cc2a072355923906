/*
 * Builds the version text from values fixed at build time and library versions, with OpenSSL ahead
 * of the caller's list.
 */
#include "core/VersionText.h"

#include <openssl/crypto.h>

#include "core/BuildCommit.h"

std::string versionText(const std::string& program, const std::vector<LibraryVersion>& libraries) {
    // The QV_ macros must expand to string literals, since they are joined to their neighbours by
    // adjacency.
    std::string text = program + " " QV_VERSION " (build " QV_BUILD_NUMBER ", commit " QV_BUILD_COMMIT ")\n";
    std::vector<LibraryVersion> all = {openSslVersion()};
    all.insert(all.end(), libraries.begin(), libraries.end());
    for (const LibraryVersion& library : all) text += library.name + " " + library.version + "\n";
    return text;
}

LibraryVersion openSslVersion() { return {"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING)}; }
