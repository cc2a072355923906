#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "support/HostileService.h"

namespace sealtest {

/// A small Ethereum node on a loopback port that mines every transaction at
/// once: eth_chainId (4), eth_accounts, eth_sendTransaction,
/// eth_getTransactionReceipt, eth_getTransactionByHash and
/// eth_getBlockByNumber. It may lie about what it mined. It counts the
/// anchoring attempts that reach it (one eth_chainId each).
class FakeEthereumNode {
public:
    enum class Lie {
        None,
        AltersInput,       // reports the transaction with other input data
        OtherTransaction,  // reports another transaction under the hash asked for
    };
    explicit FakeEthereumNode(Lie lie);

    std::string url() const { return service_->url(); }
    std::size_t attempts() const { return attempts_; }

private:
    std::string answer(const std::string& body);

    Lie lie_;
    std::mutex mutex_;
    std::string lastInput_;  // the data of the last transaction sent
    std::size_t sent_ = 0;
    std::atomic<std::size_t> attempts_{0};
    std::unique_ptr<testsupport::HostileService> service_;  // last: serves on its own thread
};

/// Counts the anchoring attempts that reach a hostile node: `request` is the
/// one it read.
inline bool isAttemptStart(const std::string& request) {
    return request.find("eth_chainId") != std::string::npos;
}

}  // namespace sealtest
