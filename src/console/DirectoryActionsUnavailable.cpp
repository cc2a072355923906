// Stand-in for the directory actions in builds without the sealing engine.
#include "console/CommandLineInterface.h"
#include "core/ProcessingException.h"

int CommandLineInterface::sealDirectoryAction() {
    throw ProcessingException("Directory sealing is not available in this build.");
}

int CommandLineInterface::verifyFilesAction() {
    throw ProcessingException("Directory sealing is not available in this build.");
}
