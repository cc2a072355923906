#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "sealserver/SealStore.h"
#include "sealserver/store/SqliteGroupCommit.h"
#include "sealserver/store/SqliteReaders.h"

namespace sealserver {

/// The embedded store: one SQLite file in WAL mode. Every write, of requests
/// and of the round writer alike, goes through the one writing connection
/// with group commit, and returns once its group's commit is on the disk;
/// reads run side by side on connections of their own, never waiting for a
/// write. Each connection keeps its prepared statements for its life. One
/// process owns the file (the data directory's lock), so the turn at
/// anchoring is that process's whenever it asks and no other writer of it
/// is out; the development ledger is left to its own file.
class SqliteSealStore : public SealStore {
public:
    /// Opens or creates the file and brings its schema to the current
    /// version. Throws SqliteError.
    explicit SqliteSealStore(const std::filesystem::path& databaseFile);
    ~SqliteSealStore() override;

    std::vector<int64_t> addSingles(const RegistrationInfo& info,
                                    const std::vector<sealformat::Digest>& hashes,
                                    const std::vector<std::string>& lookupInfos) override;
    int64_t addBulk(const RegistrationInfo& info, const sealformat::Digest& root,
                    const std::vector<sealformat::Digest>& members) override;
    std::optional<ItemRecord> item(int64_t id) override;
    std::vector<sealformat::Digest> members(int64_t bulkId) override;
    std::vector<sealformat::Digest> roundLeaves(int64_t roundId) override;
    std::vector<AnchorRecord> anchorsOfRound(int64_t roundId) override;
    std::optional<AnchorRecord> findAnchor(const std::string& generalName, const std::string& instanceName,
                                           const std::string& blockChainId) override;
    std::unique_ptr<RoundWriter> tryToLead() override;
    bool keepsLedger() const override { return false; }
    std::vector<sealformat::LedgerRecord> ledgerRecords() override { return {}; }

    /// The schema version this code writes.
    static constexpr int kSchemaVersion = 3;

private:
    class Writer;

    SqliteGroupCommit writes_;
    SqliteReaders reads_;  // after writes_: the file exists and has its schema first
    std::atomic<bool> writerOut_{false};
};

}  // namespace sealserver
