#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// Stateless helpers used all over the system. Every function may be called
/// from several threads at once.
namespace Util {

/// True when `text` begins with `prefix` byte for byte; an empty prefix always matches.
bool startsWith(const std::string& text, const std::string& prefix);
/// True when `text` ends with `suffix`; an empty suffix always matches.
bool endsWith(const std::string& text, const std::string& suffix);
bool endsWith(const std::wstring& text, const std::wstring& suffix);

/// The pieces between separators: always one more piece than separators, so
/// "" gives {""} and "a," gives {"a", ""}.
std::list<std::string> split(const std::string& text, char separator);

/// The items with `separator` between them. A separator is written only when
/// the output is non-empty at that moment, so leading empty items vanish:
/// ("", "x") gives "x" while ("x", "") gives "x,".
std::string join(const std::list<std::string>& items, const std::string& separator);

/// Two lower-case hex digits per byte: the system's one hex encoder.
std::string toHex(const std::vector<uint8_t>& bytes);
std::string toHex(const uint8_t* bytes, std::size_t size);
/// Appends the hex digits of `size` bytes to `text`, for callers building long texts.
void appendHex(std::string& text, const uint8_t* bytes, std::size_t size);
/// The value 0-15 of a hex digit of either case, or -1 for any other character.
int hexDigitValue(char c);
/// Decodes hex digits of either case; throws ProcessingException on an odd
/// length or a non-hex character. No length is enforced.
std::vector<uint8_t> fromHex(const std::string& hex);

/// Runs `command` through the shell and returns everything it writes to
/// standard output. The command's exit status is not looked at.
std::string runExecutable(const std::string& command);

/// A name "removethis.<suffix>.<8 characters>" in the temporary directory
/// that no file has at this moment. The file is not created; use
/// writeTmpfile when the file is to be written, since only that is safe
/// against another user racing for the name.
std::filesystem::path tmpfileName(const std::string& suffix);

/// Creates a new temporary file exclusively (mode 0600) under a name from the
/// same pattern as tmpfileName and opens it for writing. The caller owns the
/// file and the stream. If the stream cannot be opened it is returned failed.
std::pair<std::string, std::unique_ptr<std::ofstream>> writeTmpfile(const std::string& suffix);

/// writeTmpfile holding `text`, closed; returns its path. Throws
/// ProcessingException "Cannot write the temporary file <path> ." and leaves
/// no file behind when it cannot be written.
std::string writeTmpfileText(const std::string& suffix, const std::string& text);

/// The whole file, byte for byte. Throws ProcessingException
/// "readFileAsText: Cannot read file <path> ." when it cannot be read.
std::string readFileAsText(const std::filesystem::path& file);
std::vector<uint8_t> readFileAsBinary(const std::filesystem::path& file);

/// Removes POSIX white space (blank, \t, \n, \v, \f, \r) at both ends, in place.
void trim(std::string& text);

}  // namespace Util
