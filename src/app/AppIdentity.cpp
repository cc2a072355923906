/*
 * Derives the forms of the application's name with plain string functions that hold no state.
 * expandVariables builds on fileNameForm, so labels and file names follow the same character rule.
 */
#include "app/AppIdentity.h"

namespace {

bool keptInFileNames(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.' || c == ',';
}

// Searching resumes behind the inserted text, so a `to` that contains `from` cannot loop forever.
// `from` must not be empty.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

namespace AppIdentity {

std::string displayNameFrom(const std::string& applicationDisplayName, const std::string& applicationName) {
    if (!applicationDisplayName.empty()) return applicationDisplayName;
    if (!applicationName.empty()) return applicationName;
    return kDefaultDisplayName;
}

// May come out empty: "2024" leaves nothing.
std::string fileNameForm(const std::string& displayName) {
    std::string form;
    for (char c : displayName) {
        if (keptInFileNames(c)) form += c;
    }
    return form;
}

std::string expandVariables(const std::string& text, const std::string& displayName) {
    std::string expanded = text;
    replaceAll(expanded, "${appName}", displayName);
    replaceAll(expanded, "${appNameForFilepath}", fileNameForm(displayName));
    return expanded;
}

}  // namespace AppIdentity
