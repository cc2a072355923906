#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Files a scan hashed and has yet to register, held compactly: a first scan
/// of a large tree keeps up to 100,000 of them until it registers them in one
/// request. Each file costs its hash, its name and a few bytes; the
/// directory part of its path is shared with the files around it.
class RegistrationList {
public:
    static constexpr std::size_t kHashSize = 32;

    /// Appends `path` (a path text; the part up to its last '/' is the
    /// directory) with its SHA-256 `hash`. Throws std::invalid_argument for
    /// a hash of another size.
    void add(std::string_view path, const std::vector<uint8_t>& hash);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    /// The path and hash of the `index`-th file, as given to add().
    std::string path(std::size_t index) const;
    /// The directory part of that path, up to and including its last '/'
    /// (empty without one).
    const std::string& directory(std::size_t index) const;
    /// Whether the files `a` and `b` were added in one run of files of the
    /// same directory (true for files of one directory added in a row).
    bool sameDirectory(std::size_t a, std::size_t b) const {
        return entries_.at(a).directory == entries_.at(b).directory;
    }
    std::vector<uint8_t> hash(std::size_t index) const;

    /// The hashes of the files [from, to) as lower-case hex, separated by commas.
    std::string hexHashes(std::size_t from, std::size_t to) const;

    /// Forgets all files and gives their memory back.
    void clear();

private:
    struct Entry {
        uint32_t directory;   // index into directories_
        uint32_t nameOffset;  // into names_, where the name ends with a NUL
        std::array<uint8_t, kHashSize> hash;
    };
    // Directory parts including their '/', one per run of files in the same
    // directory: a directory the walk returns to after a subdirectory is
    // listed again, which costs one string per return.
    std::vector<std::string> directories_;
    std::string names_;
    std::vector<Entry> entries_;
};
