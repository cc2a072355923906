// quorvantis-sealcheck: checks seals without the sealing service.
#include <iostream>

#include "sealcheck/SealCheckProgram.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return sealcheck::runSealCheck(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
