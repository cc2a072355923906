#pragma once

#include <string>

class WalkEntry;

/// Which folders of a scan take the state files of the files it registers.
/// A file registered where its state file then cannot be written loses its
/// registration, and every later scan would register it again; so a scan
/// registers a file only where it has just created a file. The trial file
/// lies under a companion temporary name, which a later scan removes should
/// a kill leave it. One per scan, on its scanning thread.
class WritableFolders {
public:
    /// Whether a file can be created in `entry`'s folder now. Asked again
    /// for the folder's next entries, the answer is remembered; the folder
    /// is tried anew when the walk comes back to it from a subfolder.
    bool takesNewFiles(const WalkEntry& entry);

    /// Throws ProcessingException 'The state file of "<file>" cannot be
    /// created in its folder: <reason>. The file is registered once the
    /// folder can be written.' when takesNewFiles(entry) is false.
    void require(const WalkEntry& entry);

private:
    std::string folder_;  // the folder tried last: its path text, up to its last '/'
    std::string reason_;  // why it took no file; empty when it took one
};
