#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ethereum/Keccak.h"
#include "ethereum/Rlp.h"

/// Ethereum's Merkle-Patricia trie, as far as a block's transaction trie
/// needs it: the root of a set of entries, the proof of one entry, and the
/// replay of such a proof by hashing alone.
namespace ethereum {

struct TrieEntry {
    Bytes key;
    Bytes value;  // not empty
};

/// The key of the transaction at `index` in its block's trie: RLP(index).
Bytes transactionKey(uint64_t index);

/// The root hash of the trie of `entries` (distinct keys; no key a prefix of
/// another is needed, but allowed). The empty trie's root is keccak256(0x80).
Hash trieRoot(const std::vector<TrieEntry>& entries);

/// The encoded nodes from the root down to the entry with `key`, as a node
/// hands them out for a proof: every node referenced by hash, the root
/// first; nodes small enough to sit inline in their parent are not listed.
/// Throws EthereumFormatError when no entry has that key.
std::vector<Bytes> trieProof(const std::vector<TrieEntry>& entries, std::span<const uint8_t> key);

/// A proof replayed to its value.
struct ProvenValue {
    Bytes value;
    /// Per proof node, where the value (last node) or the hash of the next
    /// node (the others) starts in it: what a chain of prepend, append and
    /// keccak256 steps from the value up to the root needs.
    std::vector<size_t> offsets;
};

/// Follows `key` from `root` through `proof`: each node must hash to the
/// reference its parent holds (the root to `root`), and the path must end in
/// the key's value in the last node. Throws EthereumFormatError naming the
/// node that does not fit, a proof that ends early or runs on past the value,
/// and a key that the trie does not hold.
ProvenValue verifyTrieProof(const Hash& root, std::span<const uint8_t> key, const std::vector<Bytes>& proof);

}  // namespace ethereum
