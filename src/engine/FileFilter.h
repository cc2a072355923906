#pragma once

#include <string_view>

/// The file-name filter of the engine: false for the system's own companion
/// files, office lock files, the tools' own files and a few system names.
/// Exact, case-sensitive comparisons on the last path component.
bool nameToBeHandled(std::string_view name);
