#pragma once

/// The number of arguments that decide the front end: argv[0] counts, a
/// "-NSDocumentRevisionsDebugMode" pair (added by the platform's debugger)
/// does not; that flag standing last does count.
int countDecidingArguments(int argc, const char* const* argv);
