#pragma once

/// The sigilvault process: the application object, the command line, the
/// hand-over to a running instance, then the delegate and the main window
/// on the real platform, until the event loop ends. Returns the exit status.
int runSigilVault(int argc, char** argv);
