#include "engine/BatchedSealWriter.h"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/ParallelLoop.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/UIInterface.h"
#include "engine/PassedOverFiles.h"
#include "engine/SealFiles.h"
#include "engine/VerifierAnswer.h"

namespace {

// Calls work(i) for every i below `count`, a directory's files on one
// thread: creating, renaming and removing names take the directory's lock,
// on which threads sharing a directory would only spin (at 100 files a
// directory that spinning cost twice the pass's own processor time). The
// files of one directory come one after another, as the walk met them.
void forEachByDirectory(std::size_t count, const std::function<const FileToSeal&(std::size_t)>& fileAt,
                        const std::function<void(std::size_t)>& work) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == 0 || fileAt(i).path.parent_path() != fileAt(i - 1).path.parent_path()) starts.push_back(i);
    }
    starts.push_back(count);
    parallelFor(starts.size() - 1, [&](std::size_t run, std::size_t) {
        for (std::size_t i = starts[run]; i < starts[run + 1]; ++i) work(i);
    });
}

// The file still is what its hash was confirmed for.
bool unchangedSince(const FileToSeal& file, const FileStatus& confirmed) {
    struct stat info;
    return ::stat(file.path.c_str(), &info) == 0 && FileStatus::of(info) == confirmed;
}

// Reports a file's problem caught on a helper thread; errors of any other
// kind end the retrieval, as they would on the calling thread.
void report(PassedOverFiles& problems, const FileToSeal& file, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ProcessingException& error) {
        problems.add(file.path, error);
    } catch (const std::system_error& error) {
        problems.add(file.path, error);
    }
}

}  // namespace

BatchedSealWriter::BatchedSealWriter(UIInterface& ui, PassedOverFiles& problems)
    : ui_(ui), problems_(problems) {}

BatchedSealWriter::~BatchedSealWriter() = default;

void BatchedSealWriter::write(const std::vector<Seal>& seals) {
    // Every seal is judged before its file is written: a malformed seal must
    // not land in a seal file, where the next scan would take it for sealed.
    struct Staged {
        std::unique_ptr<AtomicFile> file;
        bool complete = false;
        std::exception_ptr failure;
    };
    std::vector<Staged> staged(seals.size());
    auto sealFileAt = [&](std::size_t i) -> const FileToSeal& { return *seals[i].file; };
    forEachByDirectory(seals.size(), sealFileAt, [&](std::size_t i) {
        const Seal& seal = seals[i];
        // Changed since its hash was confirmed: the next scan registers it.
        if (!unchangedSince(*seal.file, seal.confirmed)) return;
        try {
            staged[i].complete =
                isCompleteSealText(seal.text, "the answer for " + quotedPath(seal.file->path));
            auto file = std::make_unique<AtomicFile>(seal.file->sealFile, Durability::Unsynced);
            file->write(seal.text);
            file->finishWriting();
            staged[i].file = std::move(file);
        } catch (...) {
            staged[i].failure = std::current_exception();
        }
    });

    // One flush: the new seals' bytes, the contents they name, and the
    // renames of the batch before.
    std::vector<std::filesystem::path> sealFiles;
    for (std::size_t i = 0; i < seals.size(); ++i)
        if (staged[i].file) sealFiles.push_back(seals[i].file->sealFile);
    if (!sealFiles.empty() || !placed_.empty()) {
        if (sealFiles.empty())
            for (const Placed& placed : placed_) sealFiles.push_back(placed.file->sealFile);
        syncFileSystemsOf(sealFiles);
    }
    settle();

    forEachByDirectory(seals.size(), sealFileAt, [&](std::size_t i) {
        if (!staged[i].file) return;
        try {
            staged[i].file->commit();
        } catch (...) {
            staged[i].failure = std::current_exception();
            staged[i].file.reset();
        }
    });
    for (std::size_t i = 0; i < seals.size(); ++i) {
        FileToSeal& file = *seals[i].file;
        if (staged[i].failure) report(problems_, file, staged[i].failure);
        if (!staged[i].file) continue;
        placed_.push_back(
            {&file, staged[i].complete, staged[i].complete ? std::string() : std::string(seals[i].text)});
    }
}

void BatchedSealWriter::finish() {
    if (placed_.empty()) return;
    std::vector<std::filesystem::path> sealFiles;
    for (const Placed& placed : placed_) sealFiles.push_back(placed.file->sealFile);
    syncFileSystemsOf(sealFiles);
    settle();
}

void BatchedSealWriter::settle() {
    // The state file is the only way back to a seal: it goes only once the
    // seal is on disk under its name.
    std::vector<std::exception_ptr> failures(placed_.size());
    forEachByDirectory(
        placed_.size(), [&](std::size_t i) -> const FileToSeal& { return *placed_[i].file; },
        [&](std::size_t i) {
            Placed& placed = placed_[i];
            try {
                if (placed.complete) {
                    std::filesystem::remove(placed.file->stateFile);
                } else {
                    placed.file->seal = nlohmann::json::parse(placed.incompleteText);
                    SealFiles::writeStateFile(*placed.file);
                }
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        if (failures[i]) {
            report(problems_, *placed_[i].file, failures[i]);
        } else if (placed_[i].complete) {
            ui_.setValidityStatus(placed_[i].file->path, UIInterface::ValidityStatus::Valid);
        }
    }
    placed_.clear();
}
