// quorvantis-sealserver: the local sealing service.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "core/OptionTable.h"
#include "core/VersionText.h"
#include "sealserver/CommandLine.h"
#include "sealserver/Log.h"
#include "sealserver/Maintenance.h"
#include "sealserver/SealServer.h"

int main(int argc, char** argv) {
    using namespace sealserver;
    CommandLineOptions options;
    ServerConfig config;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << usageText();
            return 0;
        }
        if (options.version) {
            std::cout << versionText(kProgramName);
            return 0;
        }
        config = resolveConfig(options);
    } catch (const OptionError& error) {
        std::cerr << usageErrorText(kProgramName, error.what());
        return kUsageErrorStatus;
    } catch (const ConfigError& error) {
        // A configuration the service cannot run with is a usage error too.
        std::cerr << usageErrorText(kProgramName, error.what());
        return kUsageErrorStatus;
    }
    if (asksForMaintenance(options)) return runMaintenance(options, config);

    // SIGINT and SIGTERM are taken by one waiting thread, never by a handler
    // in the middle of a request; every later thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A shell starts background jobs with SIGINT ignored, and an ignored
    // signal never reaches sigwait; blocked, the default action never runs.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);

    try {
        SealServer server(config);
        const int port = server.start();
        std::cout << "listening on " << config.listenAddress << ":" << port << std::endl;

        std::thread signalWaiter([&] {
            int signalNumber = 0;
            sigwait(&stopSignals, &signalNumber);
            if (signalNumber != 0) logLine("Stopping on signal " + std::to_string(signalNumber) + ".");
            server.stop();
        });
        server.serve();
        server.stop();
        // Wake the waiter if serving ended without a signal.
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
        signalWaiter.join();
        logLine("Stopped.");
    } catch (const std::exception& error) {
        std::cerr << kProgramName << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
