// Runs the QTest classes of this program under the offscreen platform.
#include <QApplication>
#include <QtTest>
#include <cstring>
#include <iostream>

#include "Suites.h"

// Runs the registered QTest suites in name order, either all of them or the one picked with
// --suite, and hands the remaining arguments to each. Exits with 0 when nothing failed, 1 after
// failures and 2 when no suite ran.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName("sigilvault");
    QApplication::setApplicationDisplayName("Sigil Vault");

    std::vector<char*> testArguments{argv[0]};
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--suite") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            testArguments.push_back(argv[i]);
        }
    }
    int failures = 0;
    bool found = false;
    for (const auto& [name, factory] : suites::registry()) {
        if (!only.empty() && name != only) continue;
        found = true;
        std::unique_ptr<QObject> suite = factory();
        failures += QTest::qExec(suite.get(), static_cast<int>(testArguments.size()), testArguments.data());
    }
    if (!found) {
        std::cerr << "no suite named " << only << "\n";
        return 2;
    }
    // The sum is not returned itself: POSIX keeps eight bits of an exit status, so 256 failures
    // would read as success.
    return failures == 0 ? 0 : 1;
}
