// The seal status of a file as its tag in the file manager.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/ProcessingException.h"
#include "desktop/DesktopUI.h"
#include "desktop/TagWriter.h"
#include "desktop/platform/FileTags.h"

namespace {

/// Whether this process may write files whatever their mode says (root, as
/// a rule). For any other, the kernel refuses the tag of a file its owner
/// may not write (EACCES), which spares a look at the mode of every file.
bool overridesFileModes() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> capabilities{};
    if (::syscall(SYS_capget, &header, capabilities.data()) != 0) return true;  // unknown: look
    const __user_cap_data_struct& word = capabilities.at(CAP_DAC_OVERRIDE / 32);
    return (word.effective & (1U << (CAP_DAC_OVERRIDE % 32))) != 0;
}

/// False when `path` keeps its tags because its owner may not write it, or
/// because it is gone; without the power to override modes, the write
/// itself finds both, and the mode is not looked at.
bool mayRetag(const char* path) {
    static const bool mustLook = overridesFileModes();
    if (!mustLook) return true;
    struct stat fileStatus {};
    return ::stat(path, &fileStatus) == 0 && (fileStatus.st_mode & S_IWUSR) != 0;
}

/// Whether the last file this thread tagged had no tags. Trees come either
/// untagged (a first scan) or tagged (every later one), so this guesses well
/// whether a file's tags need a look before they are written.
thread_local bool lastFileUntagged = false;

}  // namespace

void DesktopUI::setValidityStatus(const std::filesystem::path& file, ValidityStatus status) {
    // A scan tags every file it passes; the attribute writes would cost it a
    // good part of its time, and their order among its other work does not
    // matter.
    if (tagsInBackground_) {
        tagWriter_->post(file, status);
    } else {
        writeTag(file.c_str(), status, std::nullopt);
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

bool DesktopUI::writeTag(const char* path, ValidityStatus status, std::optional<ValidityStatus> left) {
    // Built once: a scan asks for one of these for every file it passes.
    static const std::array<std::vector<std::string>, 4> kWantedByStatus = {
        std::vector<std::string>{kTagTextByValidity[0]}, std::vector<std::string>{kTagTextByValidity[1]},
        std::vector<std::string>{kTagTextByValidity[2]}, std::vector<std::string>{}};
    const std::vector<std::string>& wanted = kWantedByStatus.at(static_cast<size_t>(status));
    int error = 0;
    if (left && *left != status) {
        // The Yellow this writer set earlier in the scan (while walking,
        // replaced now by the Green of an arrived seal or by a verdict) is
        // known to differ, and the owner could write the file then: no need
        // to look at either again.
        error = platform_.tags->write(path, wanted);
    } else if (lastFileUntagged && !wanted.empty()) {
        // Most likely this file has no tags either: giving it its tag only
        // if it has none takes one call instead of a look and a write.
        if (!mayRetag(path)) return false;  // one its owner may not write keeps its tags
        error = platform_.tags->add(path, wanted);
        if (error == EEXIST) {
            lastFileUntagged = false;
            std::optional<std::vector<std::string>> current = platform_.tags->read(path);
            if (current == wanted) return false;
            error = platform_.tags->write(path, wanted);
        }
    } else {
        // Tagging every file of every scan must not write what is there
        // already; most tags are right, so this look comes first.
        std::optional<std::vector<std::string>> current = platform_.tags->read(path);
        lastFileUntagged = current && current->empty();
        if (current == wanted) return false;
        if (!mayRetag(path)) return false;  // one its owner may not write keeps its tags
        error = platform_.tags->write(path, wanted);
    }
    if (error == 0) return true;
    // No permission is silent, and so is a file system without user extended
    // attributes: otherwise every scan of such a disk would end in an alert.
    // A file gone meanwhile has nothing to mark.
    if (error == EACCES || error == EPERM || error == ENOTSUP || error == ENOENT) return false;
    throw ProcessingException("Cannot set file label, error: domain=POSIX code=" + std::to_string(error) +
                              " description=" + std::strerror(error) + " reason=writing user.xdg.tags of " +
                              path);
}
