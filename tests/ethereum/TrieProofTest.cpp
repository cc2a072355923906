/*
 * Checks trie roots against known values, then builds inclusion proofs and verifies them. The
 * entries made by the transactions helper go through trieRoot and trieProof, and verifyTrieProof
 * must return the value together with one offset per node. The last test damages the root, the key
 * or the proof one case at a time and expects a refusal that names the reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Util.h"
#include "ethereum/TrieProof.h"

using namespace ethereum;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hexOf(const Hash& hash) { return Util::toHex(hash.data(), hash.size()); }

// n entries keyed like a block's transactions, each value long enough to be
// referenced by hash, as transactions are.
std::vector<TrieEntry> transactions(size_t n) {
    // The keys come out in index order, not in the sorted order of their bytes: index 0 has the
    // key 0x80 and stands first here.
    std::vector<TrieEntry> entries;
    for (size_t i = 0; i < n; ++i)
        entries.push_back({transactionKey(i), bytesOf("transaction number " + std::to_string(i) +
                                                      " with enough bytes to exceed thirty-two")});
    return entries;
}

}  // namespace

// Roots from the trie's published test cases ("dogs" and "puppy" among them,
// with short values that sit inline in their parents).
TEST(TrieProofTest, RootsOfKnownTries) {
    // The root of a trie without entries is not zero but the Keccak hash of the single byte 80,
    // the RLP empty string.
    EXPECT_EQ(hexOf(trieRoot({})), "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
    EXPECT_EQ(hexOf(trieRoot({{bytesOf("A"), bytesOf(std::string(50, 'a'))}})),
              "d23786fb4a010da3ce639d66d5e904a11dbc02746d1ce25029e53290cabf28ab");
    // "dog" is a prefix of "dogglesworth", so its value has to sit in a branch node rather than in
    // a leaf.
    EXPECT_EQ(hexOf(trieRoot({{bytesOf("doe"), bytesOf("reindeer")},
                              {bytesOf("dog"), bytesOf("puppy")},
                              {bytesOf("dogglesworth"), bytesOf("cat")}})),
              "8aad789dff2f538bca5d8ea56e8abe10f4c7ba3a5dea95fea4cd6e7c3a1168d3");
    EXPECT_EQ(hexOf(trieRoot({{bytesOf("do"), bytesOf("verb")},
                              {bytesOf("dog"), bytesOf("puppy")},
                              {bytesOf("doge"), bytesOf("coin")},
                              {bytesOf("horse"), bytesOf("stallion")}})),
              "5991bb8c6514148a29db676a14ac506cd2cd5775ace63c30a4fe457715e9ac84");
}

// Every entry of tries of several shapes (a lone leaf, one branch, branches
// under branches, index 0 whose key 0x80 sorts after 1-127, keys of two
// bytes from 128 on) is proven, and the offsets locate what each node holds.
TEST(TrieProofTest, ProvesEveryEntryAndLocatesEachLink) {
    for (size_t n : {1u, 2u, 17u, 130u}) {
        SCOPED_TRACE(n);
        const std::vector<TrieEntry> entries = transactions(n);
        const Hash root = trieRoot(entries);
        for (size_t i = 0; i < n; ++i) {
            // A proof lists its nodes from the root down to the one that holds the value.
            const std::vector<Bytes> proof = trieProof(entries, entries[i].key);
            const ProvenValue proven = verifyTrieProof(root, entries[i].key, proof);
            ASSERT_EQ(Bytes(proven.value.begin(), proven.value.end()), entries[i].value);
            ASSERT_EQ(proven.offsets.size(), proof.size());
            // Replaying by prepend, append and hash from the value reaches the root.
            Bytes message = entries[i].value;
            // Goes from the last node up to the root. The last offset must locate the value
            // itself, and each earlier one the hash of the node below it, so message is replaced
            // by the hash of the current node before the next round.
            for (size_t k = proof.size(); k > 0; --k) {
                const Bytes& node = proof[k - 1];
                ASSERT_TRUE(std::equal(message.begin(), message.end(),
                                       node.begin() + static_cast<long>(proven.offsets[k - 1])));
                const Hash hash = keccak256(node);
                message.assign(hash.begin(), hash.end());
            }
            // After the first node of the proof has been hashed, what is left must be the root.
            ASSERT_EQ(message, Bytes(root.begin(), root.end()));
        }
    }
}

TEST(TrieProofTest, RefusesProofsThatDoNotHashThrough) {
    const std::vector<TrieEntry> entries = transactions(40);
    const Hash root = trieRoot(entries);
    // Index 21 has the key 0x15. Its path runs through the root's branch at nibble 1 and a second
    // branch at nibble 5 to a leaf, which gives the cases below a root, an inner node and a leaf
    // to damage.
    const Bytes key = entries[21].key;
    const std::vector<Bytes> good = trieProof(entries, key);
    ASSERT_GE(good.size(), 3u);
    struct Case {
        const char* what;
        // Changes copies of the good proof, key and root in place, so that no case sees the damage
        // done by another.
        std::function<void(std::vector<Bytes>&, Bytes&, Hash&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a byte of the root node", [](auto& proof, auto&, auto&) { proof[0][5] ^= 1; },
         "node 1 does not hash"},
        {"a byte of an inner node", [](auto& proof, auto&, auto&) { proof[1][7] ^= 1; },
         "node 2 does not hash"},
        {"a byte of the leaf's value", [](auto& proof, auto&, auto&) { proof.back().back() ^= 1; },
         "does not hash"},
        {"another root", [](auto&, auto&, Hash& r) { r[0] ^= 1; },
         "node 1 does not hash to the reference of the root"},
        {"the leaf left out", [](auto& proof, auto&, auto&) { proof.pop_back(); }, "ends before the value"},
        {"a node too many", [](auto& proof, auto&, auto&) { proof.push_back(proof.back()); }, "runs on past"},
        {"another key", [](auto&, Bytes& k, auto&) { k = transactionKey(22); }, "does not hash"},
        {"a key the trie lacks, with the proof of its neighbour",
         [&](auto& proof, Bytes& k, auto&) {
             // Key 1000 is 8203e8 and key 0 is 80. Both take the root's branch at nibble 8, where
             // the only leaf expects a 0 next and not a 2, so an intact proof shows that the key
             // is absent.
             k = transactionKey(1000);
             proof = trieProof(entries, transactionKey(0));
         },
         "holds no entry"},
        {"no nodes", [](auto& proof, auto&, auto&) { proof.clear(); }, "ends before the value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> proof = good;
        Bytes k = key;
        Hash r = root;
        c.change(proof, k, r);
        try {
            verifyTrieProof(r, k, proof);
            ADD_FAILURE() << "accepted";
        } catch (const EthereumFormatError& error) {
            // Matching part of the message makes sure that the intended check refused the proof
            // and not some other one.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}
