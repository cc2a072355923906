#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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

/// Loads `file.stateFile` into `file` (FileToSeal::loadState). Unreadable
/// or malformed files raise ProcessingException naming the file.
void loadStateFile(FileToSeal& file);

}  // namespace SealFiles
