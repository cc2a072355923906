#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/FileToSeal.h"

/// Reading and writing of seal and state files, and the completeness rule.
namespace SealFiles {

/// "individual" seals: their "isComplete" member (false when missing);
/// "bulk" seals: the completeness of their "anchorSeal" (false when missing).
/// Throws ProcessingException "Unknown seal type." for any other type, and a
/// ProcessingException naming `origin` and the member for a seal that is not
/// an object, lacks "type" or has a member of the wrong JSON type.
bool isComplete(const nlohmann::json& seal, const std::string& origin);

/// Compact JSON text, as every companion file holds it.
std::string toText(const nlohmann::json& value);

/// Replaces the file's state file with toJson(), atomically. Throws
/// ProcessingException "Write error '<reason>' while writing <path> ."
void writeStateFile(const FileToSeal& file);
/// The same, to `stateFile` instead of file.stateFile.
void writeStateFile(const FileToSeal& file, const std::filesystem::path& stateFile);
/// The same, relative to `directoryFd`, the open directory of `stateFile`.
void writeStateFileAt(int directoryFd, const FileToSeal& file, const std::filesystem::path& stateFile);

/// Largest seal or state file that is read: real ones hold a few kilobytes,
/// a bulk seal's member a few more per doubling of the bulk.
inline constexpr std::size_t kMaxCompanionBytes = 4 << 20;

/// The JSON value in the companion file `file`, which `what` names in errors
/// ("The state file /a/.b.sealstate"). Throws ProcessingException when the
/// file cannot be read or is not a regular file, when it is larger than
/// kMaxCompanionBytes (it is never read whole then), when it nests deeper
/// than JsonNesting allows (checked before parsing) and when it is not JSON.
nlohmann::json readCompanionJson(const std::filesystem::path& file, const std::string& what);

/// Loads `file.stateFile` into `file` (FileToSeal::loadState). Unreadable
/// or malformed files raise ProcessingException naming the file.
void loadStateFile(FileToSeal& file);

}  // namespace SealFiles
