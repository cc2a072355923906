#pragma once

#include <filesystem>

#include "sealserver/CommandLine.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

/// Whether the command line asks for a one-off job instead of serving.
bool asksForMaintenance(const CommandLineOptions& options);

/// Runs the jobs the command line asks for: --store-migrate, then
/// --export-devledger. Reports on standard output, errors on standard
/// error; returns the exit status (0, or 1 after an error).
int runMaintenance(const CommandLineOptions& options, const ServerConfig& config);

/// Writes the development ledger of the configured store to `file`, in the
/// format of the data directory's devledger.jsonl, after checking that it
/// chains. Returns the number of records. Throws std::runtime_error or
/// ProcessingException.
size_t exportDevLedger(const ServerConfig& config, const std::filesystem::path& file);

}  // namespace sealserver
