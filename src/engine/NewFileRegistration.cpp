// FilesystemScanner::registerNewFiles: the files a scan hashed are registered
// in bulk, straight from their compact list, and each gets its state file.

#include <fcntl.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/RegistrationList.h"
#include "engine/SealFiles.h"
#include "engine/TwoHalves.h"

namespace {

// Files registered at once: one request, and one bulk seal, per batch.
constexpr size_t kRegistrationBatch = 100000;

// A state file that could not be written, and why.
using WriteFailures = std::vector<std::pair<std::string, std::string>>;

// Writes the state files of files [from, to) of `files`, registered as
// members [from - first, to - first) of `registration`. Each is created
// relative to its open directory, opened once for a run of its files.
void writeStateFiles(const RegistrationList& files, size_t first, size_t from, size_t to,
                     const APICaller::BulkRegistration& registration, WriteFailures& failures) {
    FileDescriptor directory;
    std::string openDirectory;
    for (size_t index = from; index < to; ++index) {
        const std::string path = files.path(index);
        if (index == from || files.directory(index) != openDirectory) {
            openDirectory = files.directory(index);
            directory = FileDescriptor(::open(openDirectory.empty() ? "." : openDirectory.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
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
            failures.emplace_back(path, error.what());
        }
    }
}

// The state files of one registered batch [first, last), in two halves when
// it is large. Failures are returned in list order.
WriteFailures writeBatchStateFiles(const RegistrationList& files, size_t first, size_t last,
                                   const APICaller::BulkRegistration& registration) {
    auto write = [&](size_t from, size_t to, WriteFailures& failures) {
        writeStateFiles(files, first, from, to, registration, failures);
    };
    if (last - first < kTwoHalvesFrom) {
        WriteFailures failures;
        write(first, last, failures);
        return failures;
    }
    return collectInTwoHalves<WriteFailures>(first, first + (last - first) / 2, last, write);
}

}  // namespace

void FilesystemScanner::registerNewFiles(RegistrationList& files, bool final) {
    if (files.empty() || (!final && files.size() < kRegistrationBatch)) return;
    std::optional<PassedOverFiles> own;
    PassedOverFiles& problems = passedOver_ ? *passedOver_ : own.emplace(ui);

    for (size_t first = 0; first < files.size() && !stopRequested; first += kRegistrationBatch) {
        const size_t last = std::min(files.size(), first + kRegistrationBatch);
        const APICaller::BulkRegistration registration =
            apiCaller.registerBulk(files.hexHashes(first, last), last - first);
        // A file without its state file loses its registration; the next
        // scan registers it again.
        for (const auto& [file, reason] : writeBatchStateFiles(files, first, last, registration))
            problems.add(file, reason);
    }
    files.clear();
    if (own && !own->empty()) throw FilesPassedOverError(own->entries(), FileScanInfo{});
}
