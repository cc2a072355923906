/*
 * Runs one-off jobs on the store: copying an SQLite store into PostgreSQL and exporting the
 * development ledger. The command line decides which run, and an exception from either ends the
 * run with status 1.
 */
#include "sealserver/Maintenance.h"

#include <iostream>

#include "core/AtomicFile.h"
#include "sealformat/LedgerRecord.h"
#include "sealserver/DevLedger.h"
#include "sealserver/store/OpenStore.h"
#include "sealserver/store/StoreMigration.h"

namespace sealserver {

bool asksForMaintenance(const CommandLineOptions& options) {
    return options.storeMigrate.has_value() || options.exportDevLedger.has_value();
}

size_t exportDevLedger(const ServerConfig& config, const std::filesystem::path& file) {
    std::vector<sealformat::LedgerRecord> records;
    // PostgreSQL keeps the ledger records in the store itself; for the other kind they are read
    // from the file in the data directory.
    if (config.store.kind == StoreConfig::Kind::Postgresql)
        records = openSealStore(config)->ledgerRecords();
    else
        records = DevLedger::readRecords(config.dataDir / "devledger.jsonl");
    std::string text;
    for (const auto& record : records) text += sealformat::ledgerRecordLine(record);
    // The check runs on the very text to be written, and before the write, so a broken chain
    // leaves an existing target file untouched.
    if (const auto broken = sealformat::parseLedger(text).chainBreak)
        throw std::runtime_error("The stored development ledger breaks at record " +
                                 std::to_string(broken->recordNumber) + "; nothing was written.");
    writeFileAtomically(file, text, Durability::Synced);
    return records.size();
}

int runMaintenance(const CommandLineOptions& options, const ServerConfig& config) {
    try {
        // Migration comes first, so with both options and a PostgreSQL configuration the export
        // includes the copied records. If migration fails, the export is not tried.
        if (options.storeMigrate) {
            const auto counts = migrateSqliteToPostgres(*options.storeMigrate, config.store.conninfo);
            std::cout << "Copied " << counts.items << " registrations, " << counts.rounds << " rounds, "
                      << counts.anchors << " anchorings and " << counts.ledgerRecords
                      << " ledger records from " << *options.storeMigrate << " into PostgreSQL." << std::endl;
        }
        if (options.exportDevLedger) {
            const size_t count = exportDevLedger(config, *options.exportDevLedger);
            std::cout << "Wrote " << count << " records of the development ledger to "
                      << *options.exportDevLedger << "." << std::endl;
        }
    } catch (const std::exception& error) {
        std::cerr << "quorvantis-sealserver: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace sealserver
