// FilesystemScanner::registerNewFiles: the files a scan hashed are registered
// in bulk, straight from their compact list, and each gets its state file.

#include <fcntl.h>

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/RegistrationList.h"
#include "engine/SealFiles.h"

namespace {

// Files registered at once: one request, and one bulk seal, per batch.
constexpr size_t kRegistrationBatch = 100000;
// Creating files costs mostly kernel time; from this many on, two threads
// write them, each taking half.
constexpr size_t kParallelFrom = 2048;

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

// The state files of one registered batch [first, last), on two threads when
// it is large. Failures are returned in list order.
WriteFailures writeBatchStateFiles(const RegistrationList& files, size_t first, size_t last,
                                   const APICaller::BulkRegistration& registration) {
    WriteFailures failures;
    if (last - first < kParallelFrom) {
        writeStateFiles(files, first, first, last, registration, failures);
        return failures;
    }
    const size_t middle = first + (last - first) / 2;
    WriteFailures workerFailures;
    std::exception_ptr workerError;
    std::thread worker([&] {
        try {
            writeStateFiles(files, first, middle, last, registration, workerFailures);
        } catch (...) {
            workerError = std::current_exception();
        }
    });
    try {
        writeStateFiles(files, first, first, middle, registration, failures);
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (workerError) std::rethrow_exception(workerError);
    failures.insert(failures.end(), workerFailures.begin(), workerFailures.end());
    return failures;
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
