// The seal status of a file as its tag in the file manager.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/ProcessingException.h"
#include "desktop/DesktopUI.h"
#include "desktop/TagWriter.h"
#include "desktop/platform/FileTags.h"

void DesktopUI::setValidityStatus(const std::filesystem::path& file, ValidityStatus status) {
    // A scan tags every file it passes; the attribute writes would cost it a
    // good part of its time, and their order among its other work does not
    // matter.
    if (tagsInBackground_) {
        tagWriter_->post(file, status);
    } else {
        writeTag(file, status);
    }
}

void DesktopUI::finishBackgroundTags() {
    tagsInBackground_ = false;
    std::optional<TagWriter::Failures> failures = tagWriter_->flush();
    if (!failures) return;
    std::string message = failures->first;
    if (failures->count > 1)
        message +=
            "\nThe tags of " + std::to_string(failures->count - 1) + " more files could not be set either.";
    showError(message, false, true);
}

void DesktopUI::writeTag(const std::filesystem::path& file, ValidityStatus status) {
    std::vector<std::string> wanted;
    if (status != ValidityStatus::Unknown)
        wanted.push_back(kTagTextByValidity.at(static_cast<size_t>(status)));
    // Tagging every file of every scan must not write what is there already;
    // most tags are right, so this look comes first.
    std::optional<std::vector<std::string>> current = platform_.tags->read(file);
    if (current == wanted) return;

    struct stat fileStatus {};
    // A file gone meanwhile has nothing to mark; one its owner may not write
    // keeps its tags.
    if (::stat(file.c_str(), &fileStatus) != 0 || (fileStatus.st_mode & S_IWUSR) == 0) return;

    int error = platform_.tags->write(file, wanted);
    // No permission is silent, and so is a file system without user extended
    // attributes: otherwise every scan of such a disk would end in an alert.
    if (error == 0 || error == EACCES || error == EPERM || error == ENOTSUP) return;
    throw ProcessingException("Cannot set file label, error: domain=POSIX code=" + std::to_string(error) +
                              " description=" + std::strerror(error) + " reason=writing user.xdg.tags of " +
                              file.string());
}
