// Runs one sealing scan: scan-probe <directory> <service URL>. Exit status 0
// on success, 1 with the message on standard error otherwise.
#include <iostream>

#include "client/APICaller.h"
#include "engine/FilesystemScanner.h"
#include "support/SilentUI.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: scan-probe <directory> <service URL>\n";
        return 2;
    }
    try {
        testsupport::SilentUI ui;
        APICaller api(argv[2], "key", "credential", false, ui);
        FilesystemScanner scanner(api, false, ui, nullptr, true);
        scanner.scan(argv[1], false);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
