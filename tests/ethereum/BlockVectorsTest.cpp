// Blocks as nodes hand them out (eth_getBlockByNumber with full
// transactions), one per header format and transaction type in use. Each is
// a vector only because it checks itself by hashing: every transaction's
// encoding hashes to its id, the trie of the encodings to the header's
// transactionsRoot, and the header to the block hash.
//   mainnet-2924874-legacy   Ethereum main net, block 2,924,874 (2016): a
//                            header of fifteen fields, legacy transactions;
//                            from the test data of the npm package
//                            ethereumjs-block 1.7.1 (tests/testdata-from-rpc.json)
//   ganache-london           ganache 7.9.2, London: base fee; types 0, 1, 2
//                            and a contract creation
//   ganache-shanghai         ganache 7.9.2, Shanghai: withdrawals root
//   anvil-cancun             anvil 1.7.1 (npm @foundry-rs/anvil), Cancun: blob
//                            gas fields and the beacon root; types 0-2
//   anvil-prague             anvil 1.7.1, Prague: requests hash; types 0-2
//   anvil-prague-setcode     anvil 1.7.1, Prague: a type 4 transaction
//   anvil-blob-transaction   anvil 1.7.1, Prague: a type 3 transaction, checked
//                            by its hash alone (anvil's roots of blocks holding
//                            blob transactions cover more than the encodings
//                            and hash to nothing a main net node would give)
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"

using namespace ethereum;
using nlohmann::json;

namespace {

json block(const std::string& name) {
    std::ifstream in(std::string(QV_ETHEREUM_BLOCKS_DIR) + "/" + name + ".json");
    return json::parse(in);
}

std::string hexOf(std::span<const uint8_t> bytes) { return "0x" + Util::toHex(bytes.data(), bytes.size()); }

uint64_t quantity(const json& value) { return std::stoull(value.get<std::string>(), nullptr, 16); }

}  // namespace

TEST(BlockVectorsTest, EveryFormatHashesToTheBlockHash) {
    struct Case {
        const char* name;
        size_t headerFields;
        std::vector<unsigned> types;
    };
    const std::vector<Case> cases = {
        {"mainnet-2924874-legacy", 15, {0, 0, 0, 0}},
        {"ganache-london", 16, {0, 1, 2, 2}},
        {"ganache-shanghai", 17, {0, 1, 2, 2}},
        {"anvil-cancun", 20, {0, 1, 2}},
        {"anvil-prague", 21, {0, 1, 2}},
        {"anvil-prague-setcode", 21, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json b = block(c.name);
        const Bytes header = encodeHeader(b);
        const DecodedHeader decoded = decodeHeader(header);
        EXPECT_EQ(hexOf(decoded.hash), b["hash"]);
        EXPECT_EQ(decoded.fields, c.headerFields);
        EXPECT_EQ(decoded.number, quantity(b["number"]));
        EXPECT_EQ(decoded.timestamp, quantity(b["timestamp"]));
        EXPECT_EQ(hexOf(decoded.transactionsRoot), b["transactionsRoot"]);

        std::vector<TrieEntry> entries;
        ASSERT_EQ(b["transactions"].size(), c.types.size());
        for (size_t i = 0; i < c.types.size(); ++i) {
            const json& transaction = b["transactions"][i];
            Bytes encoded = encodeTransaction(transaction);
            const DecodedTransaction tx = decodeTransaction(encoded);
            EXPECT_EQ(hexOf(tx.hash), transaction["hash"]) << i;
            EXPECT_EQ(tx.type, c.types[i]);
            const std::string input = transaction.value("input", "");
            EXPECT_EQ(hexOf({encoded.data() + tx.inputOffset, tx.inputSize}), input) << i;
            entries.push_back({transactionKey(i), std::move(encoded)});
        }
        EXPECT_EQ(hexOf(trieRoot(entries)), b["transactionsRoot"]);
        for (size_t i = 0; i < entries.size(); ++i) {
            const ProvenValue proven =
                verifyTrieProof(decoded.transactionsRoot, entries[i].key, trieProof(entries, entries[i].key));
            EXPECT_EQ(Bytes(proven.value.begin(), proven.value.end()), entries[i].value);
        }
    }
}

TEST(BlockVectorsTest, BlobTransactionHashesToItsId) {
    std::ifstream in(std::string(QV_ETHEREUM_BLOCKS_DIR) + "/anvil-blob-transaction.json");
    const json transaction = json::parse(in);
    const Bytes encoded = encodeTransaction(transaction);
    const DecodedTransaction decoded = decodeTransaction(encoded);
    EXPECT_EQ(decoded.type, 3u);
    EXPECT_EQ(hexOf(decoded.hash), transaction["hash"]);
    EXPECT_EQ(decoded.chainId, 31337u);
}

TEST(BlockVectorsTest, ChainIdsOfTheTransactions) {
    // EIP-155 legacy transactions carry the chain in v; typed ones name it.
    const json mainnet = block("mainnet-2924874-legacy");
    EXPECT_EQ(decodeTransaction(encodeTransaction(mainnet["transactions"][0])).chainId, 1u);
    const json ganache = block("ganache-london");
    for (const json& transaction : ganache["transactions"])
        EXPECT_EQ(decodeTransaction(encodeTransaction(transaction)).chainId, 4u);
}

TEST(BlockVectorsTest, MalformedBlocksAndTransactionsAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::function<Bytes()> encode;
        const char* message;
    };
    const json london = block("ganache-london");
    const std::vector<Case> cases = {
        {"a header without its number",
         [&] {
             json b = london;
             b.erase("number");
             return encodeHeader(b);
         },
         "no \"number\""},
        {"a withdrawals root without the base fee",
         [&] {
             json b = block("ganache-shanghai");
             b.erase("baseFeePerGas");
             return encodeHeader(b);
         },
         "has \"withdrawalsRoot\" but no \"baseFeePerGas\""},
        {"a hash of the wrong length",
         [&] {
             json b = london;
             b["stateRoot"] = "0x1234";
             return encodeHeader(b);
         },
         "\"stateRoot\" is not 32 bytes long"},
        {"a transaction type to come",
         [&] {
             json t = london["transactions"][2];
             t["type"] = "0x7e";
             return encodeTransaction(t);
         },
         "type 0x7e is not supported"},
        {"an encoding of an unknown type",
         [&] {
             Bytes raw = encodeTransaction(london["transactions"][2]);
             raw[0] = 0x05;
             decodeTransaction(raw);
             return raw;
         },
         "type 5 is not supported"},
        {"a typed transaction with a field missing",
         [&] {
             Bytes raw = encodeTransaction(london["transactions"][2]);
             const std::vector<RlpItem> fields = rlpItems(rlpDecode({raw.data() + 1, raw.size() - 1}));
             std::vector<Bytes> kept;
             for (size_t i = 0; i + 1 < fields.size(); ++i)
                 kept.emplace_back(fields[i].encoded.begin(), fields[i].encoded.end());
             Bytes shorter{0x02};
             const Bytes list = rlpList(kept);
             shorter.insert(shorter.end(), list.begin(), list.end());
             decodeTransaction(shorter);
             return shorter;
         },
         "has 11 fields, not 12"},
        {"a header of too few fields",
         [] {
             decodeHeader(rlpList({}));
             return Bytes();
         },
         "fewer than the 15"},
        {"a header that is not RLP",
         [] {
             decodeHeader(Bytes{0xf9, 0x02});
             return Bytes();
         },
         "RLP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.encode();
            ADD_FAILURE() << "accepted";
        } catch (const EthereumFormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}
