/*
 * Takes one launch of the application from its command line to its exit status. The words are
 * parsed once before a QApplication exists and again after Qt has removed its own options. The
 * launch then claims the per-user channel; if another instance holds it, the parsed request is
 * sent there and this process ends. Otherwise the signal handling, the delegate and the main
 * window are set up in that order, and the request is delivered once the event loop runs. The
 * channel's handler shares the window pointer, which is null before the window is built and after
 * it is reset.
 */
#include "app/SigilVaultApp.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "app/AppCommandLine.h"
#include "app/AppDelegate.h"
#include "app/AppIdentity.h"
#include "app/services/InstanceChannel.h"
#include "app/services/QuitSignals.h"
#include "app/windows/Artwork.h"
#include "app/windows/MainWindow.h"
#include "client/CurlVersion.h"
#include "core/OptionTable.h"
#include "core/VersionText.h"

namespace {

// How long a later start tries to reach the instance that holds the lock
// while that one is still coming up.
constexpr int kHandOverAttempts = 50;
constexpr int kHandOverPauseMs = 100;

std::vector<std::string> argumentsAfterProgram(const QStringList& arguments) {
    std::vector<std::string> words;
    for (qsizetype i = 1; i < arguments.size(); ++i) words.push_back(arguments[i].toStdString());
    return words;
}

// Retries because the running instance takes its lock before it listens, so a later start can find
// the lock held and still get no connection. The pauses add up to 50 x 100 ms = 5 s, on top of the
// time handOver itself waits.
bool handOverToRunningInstance(const QString& socketName, const AppRequest& request) {
    for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
        if (InstanceChannel::handOver(socketName, request)) return true;
        QThread::msleep(kHandOverPauseMs);
    }
    return false;
}

}  // namespace

int runSigilVault(int argc, char** argv) {
    // --help and --version need no display: answered before the application
    // connects to one. A command line with Qt's own options (-platform ...)
    // is read again below, once Qt has taken those.
    {
        // std::min keeps the range valid without a program name: argc 3 gives argv[1] and argv[2],
        // argc 0 gives an empty range.
        const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        const AppCommandLine::Parsed early = AppCommandLine::parse(words, std::filesystem::current_path());
        if (!early.error && (early.help || early.version)) {
            if (early.help)
                std::cout << AppCommandLine::usage(argc > 0 ? argv[0] : AppCommandLine::kProgramName);
            else
                std::cout << versionText(AppCommandLine::kProgramName, {curlVersion(), {"Qt", qVersion()}});
            return 0;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("sigilvault");
    QApplication::setApplicationDisplayName(AppIdentity::kDefaultDisplayName);
    QGuiApplication::setDesktopFileName(AppIdentity::kApplicationId);
    QApplication::setWindowIcon(Artwork::applicationIcon());

    const QString program = QApplication::arguments().value(0, "sigilvault");
    AppCommandLine::Parsed parsed = AppCommandLine::parse(argumentsAfterProgram(QApplication::arguments()),
                                                          QDir::currentPath().toStdString());
    if (parsed.error) {
        std::cerr << usageErrorText(AppCommandLine::kProgramName, *parsed.error);
        return kUsageErrorStatus;
    }
    if (parsed.help || parsed.version) {
        if (parsed.help)
            std::cout << AppCommandLine::usage(program.toStdString());
        else
            std::cout << versionText(AppCommandLine::kProgramName, {curlVersion(), {"Qt", qVersion()}});
        return 0;
    }

    std::unique_ptr<MainWindow> window;
    // The handler refers to the window by reference because the window is built later. The pointer
    // is declared before the channel, so it outlives the channel and the reference stays valid.
    InstanceChannel channel([&window](const AppRequest& request) {
        if (window) window->handleRequest(request);
    });
    const QString socketName = InstanceChannel::defaultSocketName();
    try {
        if (channel.claim(socketName) == InstanceChannel::Role::Later) {
            if (handOverToRunningInstance(socketName, parsed.request)) return 0;
            std::cerr << program.toStdString() << ": Sigil Vault is running but does not answer at "
                      << socketName.toStdString() << ".\n";
            return 1;
        }
    } catch (const std::exception& error) {
        // Without the channel the application still works, alone.
        std::cerr << program.toStdString() << ": " << error.what() << "\n";
    }

    quitOnTerminationSignals(application);
    const std::filesystem::path executable = QApplication::applicationFilePath().toStdString();
    AppDelegate delegate(AppFacilities::linuxDesktop(executable));
    window = std::make_unique<MainWindow>(delegate);
    if (parsed.request.hidden) {
        window->showMinimized();
    } else {
        window->show();
    }
    AppRequest request = parsed.request;
    request.hidden = false;
    // The hidden flag was applied above. With it cleared, a launch that asked for nothing else
    // equals an empty request and delivers none.
    if (!(request == AppRequest{})) {
        // The zero delay queues the request until exec() runs. The window is the timer's context,
        // so the call lapses if the window is destroyed first.
        QTimer::singleShot(0, window.get(), [&window, request] { window->handleRequest(request); });
    }

    const int status = QApplication::exec();
    window->shutdown();
    // The delegate was declared after the window pointer and would be destroyed first on return.
    // The explicit reset makes the window go while the delegate it was built with still exists.
    window.reset();
    return status;
}
