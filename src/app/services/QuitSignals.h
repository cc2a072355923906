#pragma once

class QCoreApplication;

/// Makes SIGTERM and SIGINT (a logout, a kill, Ctrl-C in a terminal) end the
/// event loop normally, so that the application stops its scan and its
/// local service instead of dying in the middle. Call once, on the main
/// thread, after the application object exists.
void quitOnTerminationSignals(QCoreApplication& application);
