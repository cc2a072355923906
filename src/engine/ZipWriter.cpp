#include "engine/ZipWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>

#include "core/ProcessingException.h"

namespace fs = std::filesystem;

namespace {

// The end-of-central-directory record of an archive without entries; libzip
// removes an archive rather than write it empty.
constexpr unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The archive's destination: writes straight into the file the caller named
// (libzip's own file source would write a temporary beside it, under a name
// the scanner's filter does not know).
struct Destination {
    fs::path path;
    int fd = -1;
    zip_error_t error;

    zip_int64_t fail(int zipCode) {
        zip_error_set(&error, zipCode, errno);
        return -1;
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
            return dest.fd >= 0 ? 0 : dest.fail(ZIP_ER_OPEN);
        case ZIP_SOURCE_WRITE:
            if (!writeAll(dest.fd, static_cast<const unsigned char*>(data), length))
                return dest.fail(ZIP_ER_WRITE);
            return static_cast<zip_int64_t>(length);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &dest.error);
            if (args == nullptr) return -1;
            if (::lseek(dest.fd, static_cast<off_t>(args->offset), args->whence) < 0)
                return dest.fail(ZIP_ER_SEEK);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            off_t position = ::lseek(dest.fd, 0, SEEK_CUR);
            if (position < 0) return dest.fail(ZIP_ER_TELL);
            return static_cast<zip_int64_t>(position);
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            if (::fsync(dest.fd) != 0) return dest.fail(ZIP_ER_WRITE);
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE:
            // The owner closes and removes the file.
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
    bool closed = false;
};

ZipWriter::ZipWriter(const fs::path& archive) : impl_(new Impl) {
    Destination& dest = impl_->destination;
    dest.path = archive;
    zip_error_init(&dest.error);
    dest.fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (dest.fd < 0) {
        delete impl_;
        throw ProcessingException("Cannot open zip output file.");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(destinationCallback, &dest, &error);
    if (source != nullptr) {
        impl_->zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (impl_->zip == nullptr) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (impl_->zip == nullptr) {
        ::close(dest.fd);
        ::unlink(archive.c_str());
        zip_error_fini(&dest.error);
        delete impl_;
        throw ProcessingException("Cannot open zip output file.");
    }
}

ZipWriter::~ZipWriter() {
    if (impl_->zip != nullptr) zip_discard(impl_->zip);
    if (impl_->destination.fd >= 0) ::close(impl_->destination.fd);
    if (!impl_->closed) ::unlink(impl_->destination.path.c_str());
    zip_error_fini(&impl_->destination.error);
    delete impl_;
}

int ZipWriter::addFile(const fs::path& file, const std::string& entryName) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(file.c_str(), 0, -1, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (source == nullptr) return code != ZIP_ER_OK ? code : ZIP_ER_OPEN;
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

void ZipWriter::close() {
    Destination& dest = impl_->destination;
    bool ok;
    if (impl_->entries == 0) {
        zip_discard(impl_->zip);
        impl_->zip = nullptr;
        ok = writeAll(dest.fd, kEmptyArchive, sizeof kEmptyArchive) && ::fsync(dest.fd) == 0;
    } else {
        ok = zip_close(impl_->zip) == 0;
        if (ok) impl_->zip = nullptr;
    }
    if (::close(dest.fd) != 0) ok = false;
    dest.fd = -1;
    if (!ok) throw ProcessingException("Cannot close zip output file.");
    impl_->closed = true;
}
