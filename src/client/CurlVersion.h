#pragma once

#include "core/VersionText.h"

/// The loaded libcurl's version, for the --version texts of the programs
/// that talk HTTP through this module.
LibraryVersion curlVersion();
