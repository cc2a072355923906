/*
 * Encodes paths of operations as one OpenTimestamps file. serialize runs every path from the file
 * hash, merges equal beginnings into a tree of nodes, and then writes the header and the tree
 * depth first. The messages computed on the way serve only to enforce the length limit; the file
 * holds operations and attestations, from which a verifier computes the messages again.
 */
#include "sealcheck/OtsFile.h"

#include <memory>
#include <stdexcept>

#include "core/Util.h"
#include "ethereum/Keccak.h"

namespace sealcheck::ots {

namespace {

constexpr uint8_t kMagic[] = {0x00, 'O',  'p',  'e',  'n',  'T',  'i',  'm',  'e', 's', 't',
                              'a',  'm',  'p',  's',  0x00, 0x00, 'P',  'r',  'o', 'o', 'f',
                              0x00, 0xbf, 0x89, 0xe2, 0xe8, 0x84, 0xe8, 0x92, 0x94};

// A node stands for the message reached so far. It owns its children but only points to the
// attestations, which live in the caller's paths and must outlast the writing.
struct Node {
    std::vector<const Attestation*> attestations;
    std::vector<std::pair<Op, std::unique_ptr<Node>>> children;
};

void appendOp(std::vector<uint8_t>& out, const Op& op) {
    out.push_back(op.tag);
    // Hash and hexlify operations are the bare tag; writing a length after them would shift all
    // that follows.
    if (op.tag == kAppend || op.tag == kPrepend) appendVarbytes(out, op.argument);
}

// Each item but the last is preceded by 0xff; an attestation is 0x00, its
// tag and its payload.
void write(std::vector<uint8_t>& out, const Node& node) {
    // With one attestation and two children there are three items: 0xff goes before the first two,
    // and the third, without it, ends the node.
    const size_t items = node.attestations.size() + node.children.size();
    size_t written = 0;
    for (const Attestation* attestation : node.attestations) {
        if (++written < items) out.push_back(0xff);
        out.push_back(0x00);
        out.insert(out.end(), attestation->tag.begin(), attestation->tag.end());
        appendVarbytes(out, attestation->payload);
    }
    for (const auto& [op, child] : node.children) {
        if (++written < items) out.push_back(0xff);
        appendOp(out, op);
        write(out, *child);
    }
}

}  // namespace

void appendVaruint(std::vector<uint8_t>& out, uint64_t value) {
    // The body runs at least once, so 0 becomes one zero byte. 300 becomes 0xac 0x02: the low
    // seven bits 0x2c with the continuation bit, then 2.
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

void appendVarbytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    appendVaruint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> applyOp(const Op& op, const std::vector<uint8_t>& message) {
    std::vector<uint8_t> result;
    switch (op.tag) {
        case kAppend:
            result = message;
            result.insert(result.end(), op.argument.begin(), op.argument.end());
            break;
        case kPrepend:
            result = op.argument;
            result.insert(result.end(), message.begin(), message.end());
            break;
        case kSha256: {
            const sealformat::Digest digest = sealformat::sha256(message.data(), message.size());
            result.assign(digest.begin(), digest.end());
            break;
        }
        case kKeccak256: {
            const ethereum::Hash digest = ethereum::keccak256(message);
            result.assign(digest.begin(), digest.end());
            break;
        }
        case kHexlify: {
            const std::string hex = Util::toHex(message);
            result.assign(hex.begin(), hex.end());
            break;
        }
        default:
            throw std::invalid_argument("Unknown OpenTimestamps operation.");
    }
    return result;
}

std::vector<uint8_t> serialize(const sealformat::Digest& fileHash, const std::vector<Path>& paths) {
    Node root;
    for (const Path& path : paths) {
        // Without an attestation after its last operation, a path could leave a node with no
        // items, which the format cannot express.
        bool attestedAtTheEnd = false;
        for (const auto& attested : path.attestations) attestedAtTheEnd |= attested.first == path.ops.size();
        if (!attestedAtTheEnd) throw std::invalid_argument("A path does not end in an attestation.");
        std::vector<uint8_t> message(fileHash.begin(), fileHash.end());
        // along[k] is the node after k operations, with the root at 0. The pointers stay valid
        // when a children vector grows, since each node is allocated on its own.
        std::vector<Node*> along{&root};
        for (const Op& op : path.ops) {
            if (op.argument.size() > kMaxMessageBytes || message.size() > kMaxMessageBytes)
                throw std::invalid_argument("An operation is too long for the OpenTimestamps format.");
            message = applyOp(op, message);
            // The result needs its own check: hexlify turns an allowed message of 3000 bytes into
            // 6000.
            if (message.size() > kMaxMessageBytes)
                throw std::invalid_argument("An operation is too long for the OpenTimestamps format.");
            Node* node = along.back();
            Node* next = nullptr;
            // Operations are equal when both tag and argument match, so two proofs that share
            // their first steps share those nodes and part at the first difference.
            for (auto& [existing, child] : node->children)
                if (existing == op) next = child.get();
            if (next == nullptr) {
                node->children.emplace_back(op, std::make_unique<Node>());
                next = node->children.back().second.get();
            }
            along.push_back(next);
        }
        for (const auto& [at, attestation] : path.attestations) {
            // `along` has one element more than the path has operations, so an attestation after
            // the last operation is still in range.
            if (at >= along.size()) throw std::invalid_argument("An attestation past the path's end.");
            along[at]->attestations.push_back(&attestation);
        }
    }
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    appendVaruint(out, 1);
    out.push_back(kSha256);
    out.insert(out.end(), fileHash.begin(), fileHash.end());
    write(out, root);
    return out;
}

}  // namespace sealcheck::ots
