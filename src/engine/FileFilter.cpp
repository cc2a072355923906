/*
 * Tells from a bare file name whether the engine works on the file: the first matching name,
 * prefix or suffix rejects it, and a name that matches none is accepted.
 */
#include "engine/FileFilter.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool nameToBeHandled(std::string_view name) {
    if (name == ".DS_Store") return false;
    if (startsWith(name, ".~lock")) return false;
    if (startsWith(name, "~$") && endsWith(name, ".xlsx")) return false;
    if (endsWith(name, ".seal")) return false;
    // Both ends must match: ".a.sealstate" is rejected, "a.sealstate" is not.
    if (startsWith(name, ".") && endsWith(name, ".sealstate")) return false;
    if (endsWith(name, ".ssig")) return false;
    if (endsWith(name, ".sealevidence")) return false;
    if (name == "quorvantis-sealdir") return false;
    if (name == "quorvantis-sealdir.exe") return false;
    if (name == "sealarchive.zip") return false;
    if (startsWith(name, "com.quorvantis.vs.test.SealVerifier.")) return false;
    if (name == ".dvstate") return false;
    if (name == "Place your files to be sealed in this folder.txt") return false;
    return true;
}
