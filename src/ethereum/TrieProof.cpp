/*
 * Computes the root of a Merkle Patricia trie from its entries, extracts the nodes that lead to
 * one key, and checks such a proof against a root. trieRoot and trieProof sort the entries by
 * nibble path and hand them to Builder, which recurses down over ranges of entries but completes
 * each node after its children, because a parent holds a child's bytes or hash. verifyTrieProof
 * needs no entries: it follows the key from the root through the proof's nodes.
 */
#include "ethereum/TrieProof.h"

#include <algorithm>

namespace ethereum {

namespace {

using Nibbles = std::vector<uint8_t>;

// The high half comes first, so 0x1f gives 1, 15. The order matters because these paths are both
// sorted and walked.
Nibbles nibblesOf(std::span<const uint8_t> key) {
    Nibbles nibbles;
    nibbles.reserve(key.size() * 2);
    for (uint8_t byte : key) {
        nibbles.push_back(byte >> 4);
        nibbles.push_back(byte & 15);
    }
    return nibbles;
}

// Hex-prefix encoding of a partial path: the flag nibble tells leaf from
// extension and odd from even length.
Bytes hexPrefix(const Nibbles& path, size_t from, size_t to, bool leaf) {
    // An odd path puts its first nibble beside the flag, an even one leaves a zero there. The leaf
    // path 1 2 3 becomes 31 23, the extension path 1 2 becomes 00 12.
    const size_t length = to - from;
    Bytes encoded;
    const uint8_t flag = static_cast<uint8_t>((leaf ? 2 : 0) + (length % 2));
    size_t at = from;
    if (length % 2 == 1)
        encoded.push_back(static_cast<uint8_t>(flag << 4 | path[at++]));
    else
        encoded.push_back(static_cast<uint8_t>(flag << 4));
    for (; at < to; at += 2) encoded.push_back(static_cast<uint8_t>(path[at] << 4 | path[at + 1]));
    return encoded;
}

// `value` points into the caller's entries, which must stay in place while the trie is built.
struct Keyed {
    Nibbles path;
    const Bytes* value;
};

// Builds one trie by recursion between node() and build(). The path of nodes is never cleared, so
// a builder serves a single trie; the target is borrowed and may be null when only the root is
// wanted.
class Builder {
public:
    explicit Builder(const Nibbles* target) : target_(target) {}

    // The encoded node for entries [begin, end), all sharing their first `depth` nibbles.
    Bytes node(std::vector<Keyed>::const_iterator begin, std::vector<Keyed>::const_iterator end,
               size_t depth) {
        const bool onPath =
            target_ != nullptr && std::any_of(begin, end, [&](const Keyed& k) { return k.path == *target_; });
        Bytes encoded = build(begin, end, depth);
        // Added after build() returns, so the nodes below are already in the list and the root
        // comes last.
        if (onPath) path_.push_back(encoded);
        return encoded;
    }

    // Bottom-up nodes on the target's path; the caller keeps the hashed ones.
    std::vector<Bytes>& path() { return path_; }

private:
    // How a parent holds a child: inline under 32 bytes, else by hash.
    static void appendReference(Bytes& out, const Bytes& child) {
        // A short child is already an encoded list and is copied as it is. A 31-byte child takes
        // 31 bytes in its parent, a 32-byte one becomes a0 and its hash, 33 bytes.
        if (child.size() < 32) {
            out.insert(out.end(), child.begin(), child.end());
            return;
        }
        const Hash hash = keccak256(child);
        rlpAppendString(out, hash);
    }

    static Bytes list(const Bytes& payload) {
        Bytes encoded;
        rlpAppendListHeader(encoded, payload.size());
        encoded.insert(encoded.end(), payload.begin(), payload.end());
        return encoded;
    }

    Bytes build(std::vector<Keyed>::const_iterator begin, std::vector<Keyed>::const_iterator end,
                size_t depth) {
        // A single entry becomes a leaf with all its remaining nibbles. None may remain, which
        // gives the path byte 20.
        if (end - begin == 1 && begin->path.size() >= depth) {
            Bytes payload;
            rlpAppendString(payload, hexPrefix(begin->path, depth, begin->path.size(), true));
            rlpAppendString(payload, *begin->value);
            return list(payload);
        }
        // Entries are sorted: the common prefix of all is that of the first and the last.
        const Nibbles& first = begin->path;
        const Nibbles& last = (end - 1)->path;
        size_t common = depth;
        while (common < first.size() && common < last.size() && first[common] == last[common]) ++common;
        // The shared nibbles go into an extension, and the call at depth `common` then finds
        // nothing more in common and builds a branch. The keys 01 and 02 share the nibble 0: an
        // extension with the path byte 10 leads to a branch with leaves in slots 1 and 2.
        if (common > depth) {
            Bytes payload;
            rlpAppendString(payload, hexPrefix(first, depth, common, false));
            appendReference(payload, node(begin, end, common));
            return list(payload);
        }
        Bytes payload;
        auto it = begin;
        const Bytes* here = nullptr;
        // A key that ends at this depth sorts before the longer ones that begin with it, and keys
        // are distinct, so only the first entry can hold the branch's own value.
        if (it != end && it->path.size() == depth) here = (it++)->value;
        for (uint8_t nibble = 0; nibble < 16; ++nibble) {
            auto stop = it;
            while (stop != end && stop->path[depth] == nibble) ++stop;
            // Sorting keeps entries with the same next nibble together, so one pass cuts the range
            // into children. A slot without entries still gets an empty string, to keep all 17
            // positions.
            if (stop == it)
                rlpAppendString(payload, {});
            else
                appendReference(payload, node(it, stop, depth + 1));
            it = stop;
        }
        rlpAppendString(payload,
                        here != nullptr ? std::span<const uint8_t>(*here) : std::span<const uint8_t>());
        return list(payload);
    }

    const Nibbles* target_;
    std::vector<Bytes> path_;
};

std::vector<Keyed> sortedKeys(const std::vector<TrieEntry>& entries) {
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const TrieEntry& entry : entries) {
        // An empty string in a branch means that nothing is there, so an entry with an empty value
        // could not be told from an absent one.
        if (entry.value.empty()) throw EthereumFormatError("A trie entry has an empty value.");
        keyed.push_back({nibblesOf(entry.key), &entry.value});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.path < b.path; });
    // After sorting, equal keys are neighbours, so comparing each with the one before finds every
    // duplicate.
    for (size_t i = 1; i < keyed.size(); ++i)
        if (keyed[i].path == keyed[i - 1].path)
            throw EthereumFormatError("Two trie entries have the same key.");
    return keyed;
}

}  // namespace

// Index 0 gives the key 80, 1 gives 01, 127 gives 7f and 128 gives 81 80. Key order thus differs
// from index order, with transaction 0 sorting after 1 to 127.
Bytes transactionKey(uint64_t index) {
    Bytes key;
    rlpAppendUint(key, index);
    return key;
}

Hash trieRoot(const std::vector<TrieEntry>& entries) {
    if (entries.empty()) {
        // The root of an empty trie is the hash of the empty RLP string. Builder needs at least
        // one entry, so this case is settled first.
        const uint8_t empty = 0x80;
        return keccak256({&empty, 1});
    }
    const std::vector<Keyed> keyed = sortedKeys(entries);
    Builder builder(nullptr);
    return keccak256(builder.node(keyed.begin(), keyed.end(), 0));
}

std::vector<Bytes> trieProof(const std::vector<TrieEntry>& entries, std::span<const uint8_t> key) {
    const std::vector<Keyed> keyed = sortedKeys(entries);
    const Nibbles target = nibblesOf(key);
    // Without this check no node would lie on the target's path and the proof would come out
    // empty.
    if (std::none_of(keyed.begin(), keyed.end(), [&](const Keyed& k) { return k.path == target; }))
        throw EthereumFormatError("The trie holds no entry with that key.");
    Builder builder(&target);
    builder.node(keyed.begin(), keyed.end(), 0);
    std::vector<Bytes> proof;
    std::vector<Bytes>& path = builder.path();
    // Reverses the order so that the root comes first. The root is kept whatever its size; other
    // nodes under 32 bytes are left out, since their parent contains them in full.
    for (size_t i = path.size(); i > 0; --i)
        if (i == path.size() || path[i - 1].size() >= 32) proof.push_back(std::move(path[i - 1]));
    return proof;
}

ProvenValue verifyTrieProof(const Hash& root, std::span<const uint8_t> key, const std::vector<Bytes>& proof) {
    const Nibbles path = nibblesOf(key);
    // Counts the nibbles of the key used so far, across all nodes. It never passes path.size(),
    // which the subtraction in the path comparison below relies on.
    size_t at = 0;
    Hash expected = root;
    ProvenValue proven;
    for (size_t n = 0; n < proof.size(); ++n) {
        const auto which = [n] { return "Trie proof node " + std::to_string(n + 1); };
        // Checked before the node is decoded, so each node read is tied to the root by an unbroken
        // chain of hashes.
        if (keccak256(proof[n]) != expected)
            throw EthereumFormatError(which() + " does not hash to the reference " +
                                      (n == 0 ? "of the root." : "that the node above holds."));
        RlpItem current = rlpDecode(proof[n]);
        // One proof entry can contain several trie nodes, as short children lie inline. The loop
        // stays within this entry until it meets a hash or the value.
        for (;;) {
            const std::vector<RlpItem> items = rlpItems(current);
            RlpItem child;
            if (items.size() == 17) {
                // With the key used up, the value can only be in the branch's last slot; otherwise
                // the next nibble picks one of the 16 children.
                if (at == path.size()) {
                    child = items[16];
                    if (child.isList || child.payload.empty())
                        throw EthereumFormatError("The trie holds no entry with that key.");
                    proven.value.assign(child.payload.begin(), child.payload.end());
                    proven.offsets.push_back(static_cast<size_t>(child.payload.data() - proof[n].data()));
                    break;
                }
                child = items[path[at++]];
            } else if (items.size() == 2) {
                const std::span<const uint8_t> prefix = items[0].payload;
                if (items[0].isList || prefix.empty())
                    throw EthereumFormatError(which() + " has a malformed path.");
                // Flags 0 and 1 mark an extension, 2 and 3 a leaf; the odd ones carry a first
                // nibble in the same byte. The byte 31 thus means a leaf whose path starts with 1.
                const uint8_t flag = prefix[0] >> 4;
                if (flag > 3) throw EthereumFormatError(which() + " has a malformed path.");
                Nibbles partial;
                if (flag & 1)
                    partial.push_back(prefix[0] & 15);
                else if ((prefix[0] & 15) != 0)
                    throw EthereumFormatError(which() + " has a malformed path.");
                for (size_t i = 1; i < prefix.size(); ++i) {
                    partial.push_back(prefix[i] >> 4);
                    partial.push_back(prefix[i] & 15);
                }
                // The length is compared first so that std::equal never reads past the end of the
                // key.
                if (path.size() - at < partial.size() ||
                    !std::equal(partial.begin(), partial.end(), path.begin() + static_cast<long>(at)))
                    throw EthereumFormatError("The trie holds no entry with that key.");
                at += partial.size();
                child = items[1];
                // A leaf must use up the key exactly; nibbles left over mean that it belongs to
                // another key.
                if (flag >= 2) {
                    if (at != path.size() || child.isList)
                        throw EthereumFormatError("The trie holds no entry with that key.");
                    proven.value.assign(child.payload.begin(), child.payload.end());
                    proven.offsets.push_back(static_cast<size_t>(child.payload.data() - proof[n].data()));
                    break;
                }
            } else {
                throw EthereumFormatError(which() + " is neither a branch, an extension nor a leaf.");
            }
            if (child.isList) {
                // The child's spans still point into proof[n], so offsets taken further down
                // remain relative to this entry.
                current = child;  // a small node inline in its parent
                continue;
            }
            // An empty branch slot ends here as well, with a payload of 0 bytes: the key leads
            // nowhere.
            if (child.payload.size() != 32)
                throw EthereumFormatError("The trie holds no entry with that key.");
            std::copy(child.payload.begin(), child.payload.end(), expected.begin());
            // Records where in this node the next one's hash lies, just as the value's position is
            // recorded in the last, which gives one offset per proof node.
            proven.offsets.push_back(static_cast<size_t>(child.payload.data() - proof[n].data()));
            break;
        }
        if (!proven.value.empty()) {
            if (n + 1 != proof.size())
                throw EthereumFormatError("The trie proof runs on past the value, at node " +
                                          std::to_string(n + 2) + ".");
            return proven;
        }
    }
    // Reached with an empty proof, or when the last node still refers to another one.
    throw EthereumFormatError("The trie proof ends before the value.");
}

}  // namespace ethereum
