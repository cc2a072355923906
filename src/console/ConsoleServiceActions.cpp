// The console's service actions: registration, seal retrieval and hash
// verification through the sealing service.
#include <algorithm>
#include <iostream>

#include "client/APICaller.h"
#include "console/CommandLineInterface.h"
#include "core/ProcessingException.h"

int CommandLineInterface::registerAction() {
    // Always in bulk mode; with --verbose the client prints the ids.
    caller->registerHashes(hashesToRegister, lookupInfos, callback, true);
    return 0;
}

int CommandLineInterface::retrieveSealsAction() {
    caller->getSeals(retrievalIds);
    return 0;
}

int CommandLineInterface::verifyHashesAction() {
    if (hashesToVerify.size() != sealsToVerify.size())
        throw ProcessingException("Number of seals to verify must equals number of hashes to compare to.");
    std::list<bool> verified = caller->verifySeals(hashesToVerify, sealsToVerify);
    if (std::find(verified.begin(), verified.end(), false) != verified.end())
        throw ProcessingException("Not all hashed could be verified.");
    if (verbose) std::cout << "All hashes have been successfully verified." << std::endl;
    return 0;
}
