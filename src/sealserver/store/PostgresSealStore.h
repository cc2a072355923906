#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "sealserver/SealStore.h"
#include "sealserver/store/PostgresPool.h"

namespace sealserver {

/// The store for several instances on one PostgreSQL database. Requests run
/// on a pool of sessions; the turn at anchoring is a session advisory lock,
/// and every write of the turn goes through that one session and checks the
/// turn's epoch, so a leader whose session has ended can write nothing more.
/// The development ledger is a table of the database.
///
/// Durability is the database's: an answer is given only after COMMIT has
/// returned, so with synchronous_commit on (its default) an acknowledged
/// registration survives a crash of any instance or of the database.
class PostgresSealStore : public SealStore {
public:
    /// Connects, creates or migrates the schema (under a lock) and warns in
    /// the log when the database does not commit synchronously. Throws
    /// StoreUnavailable when the database cannot be reached.
    PostgresSealStore(std::string conninfo, size_t poolSize);
    ~PostgresSealStore() override;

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
    /// Tries the anchoring lock on a session kept for the purpose; with it,
    /// starts a new epoch and hands that session to the writer.
    std::unique_ptr<RoundWriter> tryToLead() override;
    bool keepsLedger() const override { return true; }
    std::vector<sealformat::LedgerRecord> ledgerRecords() override;

    /// How long the anchoring leader's session may stay silent before the
    /// database ends it, and with it the turn; the writer renews it more
    /// often (RoundWriter::keepTurn).
    static constexpr int kLeaderTimeoutMs = 5000;

private:
    /// Runs `work` on a pooled session; a lost session becomes StoreUnavailable.
    template <typename Work>
    auto withSession(Work&& work) -> decltype(work(std::declval<PostgresConnection&>()));
    /// The registration with its request key: the earlier answer's ids when
    /// the key was used already, else `insert`'s, remembered under the key.
    std::vector<int64_t> registerOnce(const RegistrationInfo& info,
                                      const std::function<std::vector<int64_t>(PostgresConnection&)>& insert);

    std::string conninfo_;
    PostgresPool pool_;
    std::mutex candidateMutex_;
    std::unique_ptr<PostgresConnection> candidate_;  // the session that asks for the turn
};

}  // namespace sealserver
