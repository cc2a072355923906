// Checks a package's detached signature with the code the update check uses:
//   check-package-signature <publisher key text> <package> <signature>
// Exit status 0: the signature is the publisher's; 1: it is not; 2: error.
#include <exception>
#include <iostream>

#include "core/Util.h"
#include "signing/PublisherKey.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: check-package-signature <publisher key text> <package> <signature>\n";
        return 2;
    }
    try {
        const PublisherKey key = PublisherKey::fromText(argv[1]);
        const bool valid = key.verifies(Util::readFileAsBinary(argv[2]), Util::readFileAsBinary(argv[3]));
        std::cout << (valid ? "Signature verified." : "Signature does not verify.") << "\n";
        return valid ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
}
