#pragma once

#include <string>

#include "desktop/platform/FileTags.h"

/// The folder of the files being tagged, held open while the files that
/// follow are in it too, so that each is reached by its name there. A scan's
/// files come folder by folder, so this opens about one folder per hundred
/// files. The folder is closed when a file of another comes and when this
/// is destroyed: an open folder would keep its disk from being unmounted,
/// so it is held for one batch of tags only.
class OpenFolder {
public:
    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    /// `path` (absolute), named in its open folder when that can be opened,
    /// by the path alone otherwise. Refers to `path`, which must outlive it.
    FileTags::File locate(const std::string& path);

private:
    std::string path_;  // of the folder, opened or not
    bool known_ = false;
    int descriptor_ = -1;
};
