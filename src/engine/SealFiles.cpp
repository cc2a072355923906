/*
 * Reads and writes the JSON companion files and decides whether a seal is complete. The write
 * functions turn a FileToSeal into compact text and replace a state file with it atomically. In
 * the other direction, loadStateFile has readCompanionJson check and parse the file, then passes
 * the value to FileToSeal::loadState. No state is kept between calls.
 */
#include "engine/SealFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/AtomicFile.h"
#include "core/FileDescriptor.h"
#include "core/JsonMembers.h"
#include "core/JsonNesting.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"

using nlohmann::json;

namespace SealFiles {

// A bulk seal is followed through its anchorSeal until an individual one decides, so a bulk seal
// around an individual one with isComplete true yields true. The same origin is passed down, so an
// error in an inner seal names the same place.
bool isComplete(const json& seal, const std::string& origin) {
    const JsonMembers members("The seal in " + origin);
    const std::string& typeName =
        members.require(seal, "type", JsonKind::String).get_ref<const std::string&>();
    if (typeName == "individual") {
        const json* complete = members.optional(seal, "isComplete", JsonKind::Boolean);
        return complete != nullptr && complete->get<bool>();
    }
    if (typeName == "bulk") {
        auto anchor = seal.find("anchorSeal");
        if (anchor == seal.end()) return false;
        return isComplete(*anchor, origin);
    }
    throw ProcessingException("Unknown seal type.");
}

std::string toText(const json& value) { return value.dump(); }

void writeStateFile(const FileToSeal& file) { writeStateFile(file, file.stateFile); }

void writeStateFile(const FileToSeal& file, const std::filesystem::path& stateFile) {
    writeFileAtomically(stateFile, toText(file.toJson()), Durability::Unsynced);
}

void writeStateFileAt(int directoryFd, const FileToSeal& file, const std::filesystem::path& stateFile) {
    writeFileAtomicallyAt(directoryFd, stateFile, toText(file.toJson()), Durability::Unsynced);
}

json readCompanionJson(const std::filesystem::path& file, const std::string& what) {
    // Non-blocking, so that a FIFO under a companion's name cannot stall us.
    const FileDescriptor input(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!input.valid()) throw ProcessingException(what + " cannot be read: " + std::strerror(errno) + ".");
    const int fd = input.get();
    struct stat info;
    // The open descriptor is examined, not the path, so the file that is checked is also the file
    // that is read.
    if (::fstat(fd, &info) != 0)
        throw ProcessingException(what + " cannot be read: " + std::strerror(errno) + ".");
    if (!S_ISREG(info.st_mode)) throw ProcessingException(what + " is not a regular file.");
    const std::string tooLarge = what + " is larger than " + std::to_string(kMaxCompanionBytes >> 20) +
                                 " MiB, far beyond any real one; it is left as it is.";
    if (static_cast<std::size_t>(info.st_size) > kMaxCompanionBytes) throw ProcessingException(tooLarge);

    // Read up to one byte past the limit: the file may grow after fstat.
    std::string text;
    text.resize(std::min(static_cast<std::size_t>(info.st_size), kMaxCompanionBytes) + 1);
    std::size_t filled = 0;
    for (;;) {
        // A full buffer must grow first: a read of zero bytes returns 0 and would pass for the end
        // of the file. For a 3000-byte file the buffer holds 3001, and the spare byte lets the
        // last read report the end without growing.
        if (filled == text.size()) {
            // A full buffer of this size means one byte too many was read: 4194304 bytes still
            // pass, 4194305 do not.
            if (text.size() > kMaxCompanionBytes) throw ProcessingException(tooLarge);
            text.resize(std::min(text.size() * 2, kMaxCompanionBytes + 1));
        }
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ProcessingException(what + " cannot be read: " + std::strerror(errno) + ".");
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);

    JsonNesting::require(text, what);
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // turns into an error carrying the caller's description.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) throw ProcessingException(what + " is not valid JSON.");
    return value;
}

void loadStateFile(FileToSeal& file) {
    file.loadState(
        readCompanionJson(file.stateFile, "The state file " + printableName(file.stateFile.native())),
        file.stateFile);
}

}  // namespace SealFiles
