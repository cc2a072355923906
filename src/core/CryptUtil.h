#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// Hashing and the system's text encodings. OpenSSL stays behind this header.
namespace CryptUtil {

/// Size of the read buffer used when hashing small files; large files are
/// read in blocks of eight such buffers on a second thread, or inline in
/// blocks of kLargeReadSize. Either way memory use stays fixed whatever the
/// file size.
inline constexpr std::size_t kHashBufferSize = 32000;

/// How a large file is read while it is hashed.
enum class LargeFileReads {
    /// On a second thread, so that reading and hashing overlap: the fastest
    /// way for a file hashed on its own.
    Pipelined,
    /// On the hashing thread, in blocks of kLargeReadSize: for callers that
    /// already hash on every core, where a reading thread per file would only
    /// compete with them and move every block between cores.
    Inline,
};
/// Read size of LargeFileReads::Inline: large enough to keep system calls
/// rare, small enough to stay in the core's own cache until it is hashed.
inline constexpr std::size_t kLargeReadSize = 128 * 1024;

/// SHA-256 of `data` (32 bytes).
std::vector<uint8_t> hashData(const std::vector<uint8_t>& data);

/// SHA-256 of a file's bytes, read once in a streaming loop. The path "-"
/// hashes standard input up to its end (it can be consumed only once).
/// Throws ProcessingException "hashFile: Cannot read file <path> ." when the
/// file cannot be opened or a read fails.
std::vector<uint8_t> hashFile(const std::filesystem::path& file);
/// SHA-256 of what can be read from the open descriptor `fd`, from its
/// current offset to the end; the descriptor stays open. `file` names it in
/// the error "hashFile: Cannot read file <file> ." when a read fails.
/// `knownSize`: the regular file's size when the caller has just asked for
/// it, which spares a status query, and for a small file the read-ahead
/// advice and the final read that would only report the end (a short read
/// that reaches that size is the end); -1 when unknown. `reads` chooses how
/// a file of at least 8 MiB is read.
std::vector<uint8_t> hashOpenFile(int fd, const std::filesystem::path& file, off_t knownSize = -1,
                                  LargeFileReads reads = LargeFileReads::Pipelined);

/// Base64 (RFC 4648, "=" padding) on a single line, without any line break.
std::string base64Encode(const unsigned char* data, std::size_t length);
std::string base64Encode(const std::vector<uint8_t>& data);
/// The bytes that base64 text stands for; text that is not base64 yields
/// what could be decoded up to that point (possibly nothing), never an error.
std::vector<uint8_t> base64Decode(const std::string& text);
/// The bytes of canonical base64 text: groups of four characters of the
/// standard alphabet, "=" only as the padding of the last group, unused bits
/// zero. Anything else (a line break, a blank, a URL-safe character, missing
/// padding) makes the whole text invalid: nullopt. Empty text is zero bytes.
std::optional<std::vector<uint8_t>> base64DecodeStrict(const std::string& text);

/// Decodes UTF-8 into code points. Invalid UTF-8 (overlong forms, surrogates,
/// values above U+10FFFF, truncated sequences) raises std::range_error
/// "wstring_convert: from_bytes error". A byte-order mark is kept as U+FEFF.
std::wstring decodeUTF8(const std::vector<uint8_t>& bytes);
/// Accepts exactly what decodeUTF8 accepts and raises the same error, without
/// building a copy: for large texts that stay UTF-8.
void checkUTF8(const std::vector<uint8_t>& bytes);

}  // namespace CryptUtil
