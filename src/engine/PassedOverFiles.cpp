/*
 * Collects the entries a scan could not handle, telling the UI of each at once, and joins them
 * into one closing message. Both forms of add end in the one taking a text, so each call records
 * and reports its entry once.
 */
#include "engine/PassedOverFiles.h"

#include <system_error>

#include "core/PrintableName.h"
#include "core/UIInterface.h"

namespace {

std::string messageFor(const std::vector<std::filesystem::path>& entries) {
    std::string message = "The scan passed over " + std::to_string(entries.size()) +
                          (entries.size() == 1 ? " file" : " files") + " it could not handle: ";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) message += ", ";
        message += quotedPath(entries[i]);
    }
    return message + ".";
}

}  // namespace

void PassedOverFiles::add(const std::filesystem::path& entry, const std::string& reason) {
    entries_.push_back(entry);
    ui_.filePassedOver(entry, reason);
}

void PassedOverFiles::add(const std::filesystem::path& entry, const std::exception& error) {
    if (dynamic_cast<const ProcessingException*>(&error) != nullptr)
        return add(entry, std::string(error.what()));
    // Only the error code's message is used, since what() of a filesystem_error would name the
    // path again.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return add(entry, "Cannot handle " + quotedPath(entry) + ": " + system->code().message() + ".");
    add(entry, "Cannot handle " + quotedPath(entry) + ": " + error.what());
}

// The base class is initialised first, so the message is built before the entries are moved away.
FilesPassedOverError::FilesPassedOverError(std::vector<std::filesystem::path> entries,
                                           const FileScanInfo& info)
    : ProcessingException(messageFor(entries)), entries_(std::move(entries)), info_(info) {}
