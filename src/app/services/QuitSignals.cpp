/*
 * Turns a termination signal into an ordinary end of the event loop: the handler writes one byte
 * to a non-blocking pipe, and a socket notifier on the reading end drains it and calls quit().
 */
#include "app/services/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

// The handler may only write to a pipe; the event loop reads the other end.
int quitPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(quitPipe[1], &byte, 1);
}

}  // namespace

void quitOnTerminationSignals(QCoreApplication& application) {
    // A second call finds the pipe open and returns; when pipe2 fails, the signals keep the
    // disposition they had.
    if (quitPipe[0] >= 0 || ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char drained[16];
        while (::read(quitPipe[0], drained, sizeof drained) > 0) {
        }
        application.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
