/*
 * Keeps the descriptor of the last folder, so that a run of files in it needs one open.
 */
#include "desktop/OpenFolder.h"

#include <fcntl.h>
#include <unistd.h>

OpenFolder::~OpenFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

FileTags::File OpenFolder::locate(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return FileTags::File(path.c_str());
    const size_t folderLength = slash == 0 ? 1 : slash;  // a file in "/" itself
    // The folder part is compared with all of path_, so after "/a/b" the file "/a/bc/f" counts as
    // another folder. A failed open is remembered too and not repeated for the next file there.
    if (!known_ || path.compare(0, folderLength, path_) != 0) {
        if (descriptor_ >= 0) ::close(descriptor_);
        path_.assign(path, 0, folderLength);
        known_ = true;
        // Only for lookups: no right to read the folder is needed.
        descriptor_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (descriptor_ < 0) return FileTags::File(path.c_str());
    return FileTags::File(path.c_str(), descriptor_, path.c_str() + slash + 1);
}
