// FilesystemScanner::registerFiles: the files a scan hashed are registered in
// bulk, straight from their compact list, and each gets its state file.

#include <fcntl.h>

#include <utility>
#include <vector>

#include "core/FileDescriptor.h"
#include "core/ParallelLoop.h"
#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/RegistrationList.h"
#include "engine/SealFiles.h"

namespace {

// The files [from, to) of a registered batch that were added in a row in
// one directory. One thread writes their state files: names created in one
// directory wait for its lock, and threads contending for it spend more
// processor time than one thread alone takes.
struct Piece {
    size_t from;
    size_t to;
};

std::vector<Piece> piecesOf(const RegistrationList& files, size_t first, size_t last) {
    std::vector<Piece> pieces;
    for (size_t index = first; index < last; ++index) {
        if (pieces.empty() || !files.sameDirectory(index, pieces.back().from))
            pieces.push_back({index, index});
        pieces.back().to = index + 1;
    }
    return pieces;
}

// A state file that could not be written, and why.
struct WriteFailure {
    std::string file;
    std::string reason;
};

// Writes the state files of `piece`, files registered as members from
// `first` on of `registration`, relative to their directory, opened once.
void writeStateFiles(const RegistrationList& files, size_t first, const Piece& piece,
                     const APICaller::BulkRegistration& registration, std::vector<WriteFailure>& failures) {
    const std::string& directoryPath = files.directory(piece.from);
    const FileDescriptor directory(
        ::open(directoryPath.empty() ? "." : directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t index = piece.from; index < piece.to; ++index) {
        const std::string path = files.path(index);
        try {
            FileToSeal file(path, {}, {});
            file.hash = files.hash(index);
            file.retrievalId = registration.memberId(index - first);
            file.bulkSealId = registration.bulkSealId;
            const std::string stateFile = CompanionFiles::stateFileTextOf(path);
            // A directory that cannot be opened now fails again by path,
            // with the reason named in the file's own error.
            if (directory.valid()) {
                SealFiles::writeStateFileAt(directory.get(), file, stateFile);
            } else {
                SealFiles::writeStateFile(file, stateFile);
            }
        } catch (const ProcessingException& error) {
            failures.push_back({path, error.what()});
        }
    }
}

}  // namespace

void FilesystemScanner::registerFiles(RegistrationList& files, PassedOverFiles& problems) {
    for (size_t first = 0; first < files.size() && !stopRequested; first += kRegistrationBatch) {
        const size_t last = std::min(files.size(), first + kRegistrationBatch);
        const APICaller::BulkRegistration registration =
            apiCaller.registerBulk(files.hexHashes(first, last), last - first);
        // Creating many state files costs mostly kernel time, which every
        // core shares.
        const std::vector<Piece> pieces = piecesOf(files, first, last);
        std::vector<std::vector<WriteFailure>> failures(pieces.size());
        parallelFor(pieces.size(), [&](size_t piece, size_t) {
            writeStateFiles(files, first, pieces[piece], registration, failures[piece]);
        });
        // A file without its state file loses its registration; the next
        // scan registers it again. Reported in list order, on this thread.
        for (const std::vector<WriteFailure>& piece : failures)
            for (const WriteFailure& failure : piece) problems.add(failure.file, failure.reason);
    }
    files.clear();
}
