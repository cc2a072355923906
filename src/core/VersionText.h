#pragma once

#include <string>
#include <vector>

/// A library a program is linked with, as its --version text names it.
struct LibraryVersion {
    std::string name;     // "OpenSSL", "libcurl", "Qt"
    std::string version;  // "3.0.15"
};

/// What every program prints for --version, one line each:
///   "PROGRAM 1.0.0 (build 7, commit 0123456789ab)"
///   "OpenSSL 3.0.15"                 (the library as loaded)
/// followed by one line per entry of `libraries`, "NAME VERSION". The commit
/// is the one the build was made from ("-modified" when the tree had
/// changes, "unknown" without git).
std::string versionText(const std::string& program, const std::vector<LibraryVersion>& libraries = {});

/// The loaded OpenSSL library's version (every program links it through core).
LibraryVersion openSslVersion();
