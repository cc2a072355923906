#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "sealserver/SealStore.h"

namespace sealserver {

class SqliteDatabase;

/// The embedded store: one SQLite file, one connection behind one mutex.
/// One process owns the file (the data directory's lock), so the turn at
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

    /// The ids a request key was answered with before, nullopt when the
    /// key is new; throws RequestConflict for another request. Call inside
    /// the registration's transaction.
    std::optional<std::vector<int64_t>> earlierAnswer(const RegistrationInfo& info);
    void rememberAnswer(const RegistrationInfo& info, const std::vector<int64_t>& ids);

    std::mutex mutex_;
    std::unique_ptr<SqliteDatabase> db_;
    std::atomic<bool> writerOut_{false};
};

}  // namespace sealserver
