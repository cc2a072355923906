// The export's chain of operations replayed step by step over a real main
// net block (the vector of tests/ethereum/blocks): from 32 bytes inside a
// transaction up through the trie to the transactions root, where
// OpenTimestamps' own Ethereum attestation sits on chain 1, and on through
// the header to the block hash.
#include <gtest/gtest.h>

#include <fstream>

#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"
#include "sealcheck/OtsExport.h"

using namespace sealcheck;
using nlohmann::json;

TEST(OtsExportTest, MainNetBlockPathReachesTheRootAndTheBlockHash) {
    std::ifstream in(std::string(QV_ETHEREUM_BLOCKS_DIR) + "/mainnet-2924874-legacy.json");
    const json block = json::parse(in);
    std::vector<ethereum::TrieEntry> entries;
    for (size_t i = 0; i < block["transactions"].size(); ++i)
        entries.push_back(
            {ethereum::transactionKey(i), ethereum::encodeTransaction(block["transactions"][i])});
    const size_t index = 2;
    EthereumReplay replay;
    replay.chainId = 1;
    replay.block = 2924874;
    replay.transaction = entries[index].value;
    replay.valueOffset = 20;  // any 32 bytes of the transaction stand in for the anchored value
    replay.header = ethereum::encodeHeader(block);
    const ethereum::DecodedHeader header = ethereum::decodeHeader(replay.header);
    replay.rootOffset = header.transactionsRootOffset;
    replay.trieNodes = ethereum::trieProof(entries, entries[index].key);
    replay.trieOffsets =
        ethereum::verifyTrieProof(header.transactionsRoot, entries[index].key, replay.trieNodes).offsets;

    sealformat::ParsedProof proof;
    std::copy_n(replay.transaction.begin() + 20, 32, proof.docHash.begin());
    const ots::Path path = ots::ethereumPath(proof, replay);
    ASSERT_EQ(path.attestations.size(), 2u);
    std::vector<uint8_t> message(proof.docHash.begin(), proof.docHash.end());
    std::map<size_t, std::vector<uint8_t>> messages{{0, message}};
    for (size_t i = 0; i < path.ops.size(); ++i) {
        message = ots::applyOp(path.ops[i], message);
        messages[i + 1] = message;
    }
    const auto& [atRoot, dubious] = path.attestations[0];
    EXPECT_EQ(dubious.tag, ots::kOpenTimestampsEthereumTag);
    EXPECT_EQ(Util::toHex(messages[atRoot]), block["transactionsRoot"].get<std::string>().substr(2));
    const auto& [atEnd, ours] = path.attestations[1];
    EXPECT_EQ(atEnd, path.ops.size());
    EXPECT_EQ(ours.tag, ots::kEthereumBlockTag);
    EXPECT_EQ("0x" + Util::toHex(message), block["hash"]);
    EXPECT_EQ(Util::toHex(ours.payload),
              "01"
              "cac2b201");  // chain 1, block 2924874 as varuints

    // Elsewhere than chain 1 only our attestation ends the path.
    replay.chainId = 4;
    EXPECT_EQ(ots::ethereumPath(proof, replay).attestations.size(), 1u);
}
