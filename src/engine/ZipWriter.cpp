/*
 * Builds an archive by letting libzip write through a callback into an AtomicFile. The constructor
 * opens the temporary and the zip handle on top of it, addFile only registers sources, and commit
 * makes libzip produce the bytes before the AtomicFile takes its final name. The Destination
 * inside Impl is shared by the callback and the writer, so it has to outlive the zip handle.
 * Entries must be added before commit, which gives up the handle when it succeeds.
 */
#include "engine/ZipWriter.h"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"

namespace fs = std::filesystem;

namespace {

// The end-of-central-directory record of an archive without entries; libzip
// removes an archive rather than write it empty.
constexpr unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

// The archive's destination: an AtomicFile (libzip's own file source would
// write a temporary beside it, under a name the scanner's filter does not
// know). Exceptions must not cross libzip's C frames: the first one is kept
// here and rethrown once libzip has returned.
struct Destination {
    std::optional<AtomicFile> file;
    zip_error_t error;
    std::exception_ptr failure;

    // Runs one file operation for the callback and turns an exception into libzip's convention: an
    // error code in `error` and -1 as the result. Later exceptions do not replace the first, which
    // is closest to the cause.
    template <typename Action>
    zip_int64_t attempt(int zipCode, Action action) {
        try {
            return action();
        } catch (...) {
            if (!failure) failure = std::current_exception();
            zip_error_set(&error, zipCode, 0);
            return -1;
        }
    }
};

zip_int64_t destinationCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    Destination& dest = *static_cast<Destination*>(state);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // A new archive: report it as missing so that libzip starts empty.
            zip_error_set(&dest.error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_ERROR:
            // After a command has returned -1, libzip asks for the reason with this one, so each
            // failing branch fills dest.error first.
            return zip_error_to_data(&dest.error, data, length);
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            // Nothing is ever read back from a new archive.
            zip_error_set(&dest.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        case ZIP_SOURCE_BEGIN_WRITE:
            return 0;
        case ZIP_SOURCE_WRITE:
            return dest.attempt(ZIP_ER_WRITE, [&] {
                dest.file->write(data, length);
                // libzip takes a smaller count as a failed write; a write that did not throw is
                // reported as complete.
                return static_cast<zip_int64_t>(length);
            });
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &dest.error);
            // The macro has already set dest.error when the argument block is too small.
            if (args == nullptr) return -1;
            return dest.attempt(ZIP_ER_SEEK, [&] {
                dest.file->seek(args->offset, args->whence);
                return zip_int64_t{0};
            });
        }
        case ZIP_SOURCE_TELL_WRITE:
            // Moving by 0 from the current position changes nothing and yields the offset.
            return dest.attempt(ZIP_ER_TELL,
                                [&] { return static_cast<zip_int64_t>(dest.file->seek(0, SEEK_CUR)); });
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE:
            // The owner commits or drops the AtomicFile.
            return 0;
        default:
            zip_error_set(&dest.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

struct ZipWriter::Impl {
    Destination destination;
    zip_t* zip = nullptr;
    zip_uint64_t entries = 0;
};

// The destructor does not run when a constructor throws, so each failure path here releases the
// error and impl_ itself.
ZipWriter::ZipWriter(const fs::path& archive, std::string_view temporaryEnding) : impl_(new Impl) {
    Destination& dest = impl_->destination;
    zip_error_init(&dest.error);
    try {
        dest.file.emplace(archive, Durability::Synced, FileAccess::Default, std::string(temporaryEnding));
    } catch (const ProcessingException&) {
        zip_error_fini(&dest.error);
        delete impl_;
        throw ProcessingException("Cannot open zip output file.");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(destinationCallback, &dest, &error);
    if (source != nullptr) {
        impl_->zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
        // libzip owns the source only once the open has succeeded; until then it must be freed
        // here.
        if (impl_->zip == nullptr) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (impl_->zip == nullptr) {
        zip_error_fini(&dest.error);
        delete impl_;
        throw ProcessingException("Cannot open zip output file.");
    }
}

ZipWriter::~ZipWriter() {
    // Discarding the handle also frees its source, which calls destinationCallback with the
    // Destination, so this has to come before the error and impl_ go.
    if (impl_->zip != nullptr) zip_discard(impl_->zip);
    zip_error_fini(&impl_->destination.error);
    delete impl_;  // an uncommitted AtomicFile removes its temporary
}

int ZipWriter::addFile(const fs::path& file, const std::string& entryName) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(file.c_str(), 0, -1, &error);
    // The code is read before zip_error_fini releases the error.
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    // Falls back to a nonzero code, because 0 tells the caller that the file was added.
    if (source == nullptr) return code != ZIP_ER_OK ? code : ZIP_ER_OPEN;
    // On success the archive owns the source; on failure it is still ours to free. Without an
    // overwrite flag, a name already in the archive is refused.
    zip_int64_t index = zip_file_add(impl_->zip, entryName.c_str(), source, 0);
    if (index < 0) {
        zip_source_free(source);
        return zip_error_code_zip(zip_get_error(impl_->zip));
    }
    if (zip_set_file_compression(impl_->zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        return zip_error_code_zip(zip_get_error(impl_->zip));
    ++impl_->entries;
    return 0;
}

void ZipWriter::commit() {
    Destination& dest = impl_->destination;
    // libzip would write nothing for an archive without entries, so the handle is dropped and the
    // 22-byte end record written directly.
    if (impl_->entries == 0) {
        zip_discard(impl_->zip);
        impl_->zip = nullptr;
        dest.file->write(kEmptyArchive, sizeof kEmptyArchive);
    } else {
        // A failed zip_close leaves the handle open, so the pointer is kept for the destructor to
        // discard; after success it is cleared to prevent a second release.
        const bool closed = zip_close(impl_->zip) == 0;
        if (closed) impl_->zip = nullptr;
        // The kept exception goes first, as it says more than the general message below.
        if (dest.failure) std::rethrow_exception(dest.failure);
        if (!closed) throw ProcessingException("Cannot close zip output file.");
    }
    // Reached only when all bytes were written without error; any throw above leaves an earlier
    // archive in place.
    dest.file->commit();
}
