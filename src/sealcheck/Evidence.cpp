/*
 * Turns evidence into JSON text and back, and reads such text from disk. evidenceText writes an
 * Evidence as one line; in the other direction readEvidenceFile brings the bytes into a string
 * under a size limit and parseEvidence fills an Evidence from them. Both have a form that fills
 * storage passed in, so a caller looping over files keeps its allocations. Broken layout and
 * failed reads surface as EvidenceError, while an absent file is an ordinary result. Only the
 * layout is judged here: hex strings and hashes are stored as found.
 */
#include "sealcheck/Evidence.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/FileDescriptor.h"

namespace sealcheck {

namespace {

namespace dom = simdjson::dom;

// Reads members of the parsed file; `where` names the object for the
// message, and is only put together when a member is missing.
class Reader {
public:
    explicit Reader(const std::string& origin) : origin_(origin) {}

    [[noreturn]] void malformed(const std::string& what) const {
        throw EvidenceError("the evidence file " + origin_ + " is malformed: " + what);
    }

    // A missing member and one of another type both come out of simdjson as an error code, so one
    // test covers them. The view points into the parser's buffers and is valid until its next
    // parse; callers copy what they keep.
    template <typename Where>
    std::string_view text(dom::object object, const char* name, const Where& where) const {
        std::string_view value;
        if (object[name].get_string().get(value)) malformed(where() + " has no text \"" + name + "\"");
        return value;
    }

    // Negative numbers, fractions and quoted digits are refused like a missing member, since
    // get_uint64 yields only unsigned 64-bit integers.
    template <typename Where>
    uint64_t number(dom::object object, const char* name, const Where& where) const {
        uint64_t value = 0;
        if (object[name].get_uint64().get(value)) malformed(where() + " has no number \"" + name + "\"");
        return value;
    }

    template <typename Where>
    dom::array array(dom::object object, const char* name, const Where& where) const {
        dom::array value;
        if (object[name].get_array().get(value)) malformed(where() + " has no list \"" + name + "\"");
        return value;
    }

private:
    // A reference, so the origin string must outlive the Reader; parseEvidence holds both for one
    // call.
    const std::string& origin_;
};

// The element after the `count` already filled: one kept from the last
// file when there is one.
template <typename T>
T& nextOf(std::vector<T>& list, size_t& count) {
    // Growing may move the elements, so a returned reference holds only until the next call on the
    // same list. With 3 elements kept and count 1, element 1 comes back with its old content and
    // count becomes 2; the caller overwrites its fields and at the end cuts the list to count.
    if (count == list.size()) list.emplace_back();
    return list[count++];
}

// These two serve as `where` while no proof number is known.
std::string theFile() { return "the file"; }
std::string aProof() { return "a proof"; }

}  // namespace

// Appends to the whole native name: a.pdf becomes a.pdf.sealevidence, where replace_extension
// would lose the .pdf.
std::filesystem::path evidenceFileOf(const std::filesystem::path& file) {
    return std::filesystem::path(file.native() + kEvidenceSuffix);
}

// The parser does not demand unique numbers, so of duplicates the first wins. The pointer leads
// into `proofs` and must not be used after that vector is changed or parsed into again.
const ProofEvidence* Evidence::forProof(size_t number) const {
    for (const ProofEvidence& entry : proofs)
        if (entry.proof == number) return &entry;
    return nullptr;
}

std::string evidenceText(const Evidence& evidence) {
    using nlohmann::json;
    json proofs = json::array();
    for (const ProofEvidence& entry : evidence.proofs) {
        // nlohmann::json keeps object members sorted by name, so the order of insertion here does
        // not show in the text.
        json object = {{"proof", entry.proof},
                       {"source", entry.source},
                       {"instance", entry.instance},
                       {"transaction", entry.transaction}};
        // One of two shapes is written, and the presence of "records" is what tells parseEvidence
        // which it has. An entry without Ethereum evidence gets that member even when its list is
        // empty.
        if (entry.ethereum) {
            object["rawTransaction"] = entry.ethereum->rawTransaction;
            object["transactionIndex"] = entry.ethereum->transactionIndex;
            object["trieProof"] = entry.ethereum->trieProof;
            object["header"] = entry.ethereum->header;
        } else {
            json records = json::array();
            for (const sealformat::LedgerRecord& record : entry.records)
                records.push_back({{"hash", record.hash},
                                   {"id", record.id},
                                   {"previous", record.previous},
                                   {"time", record.time},
                                   {"value", record.value}});
            object["records"] = std::move(records);
        }
        proofs.push_back(std::move(object));
    }
    const json file = {{"type", "evidence"}, {"version", 1}, {"sha256", evidence.sha256}, {"proofs", proofs}};
    return file.dump() + "\n";
}

Evidence parseEvidence(std::string_view text, const std::string& origin) {
    Evidence evidence;
    parseEvidence(text, origin, evidence);
    return evidence;
}

void parseEvidence(std::string_view text, const std::string& origin, Evidence& into) {
    const Reader read(origin);
    // One parser per thread: its buffers are kept between files.
    thread_local dom::parser parser;
    dom::element root;
    // simdjson copies the text into a padded buffer of its own, so the caller's string needs no
    // spare bytes at its end.
    if (parser.parse(text.data(), text.size()).get(root)) read.malformed("it is not valid JSON");
    dom::object file;
    if (root.get_object().get(file)) read.malformed("it is not a JSON object");
    // Type and version are tested before anything is assigned, so a file of another kind leaves
    // `into` as it was.
    if (read.text(file, "type", theFile) != "evidence") read.malformed("its \"type\" is not \"evidence\"");
    if (read.number(file, "version", theFile) != 1) read.malformed("its \"version\" is not 1");
    into.sha256 = read.text(file, "sha256", theFile);
    // Strings and lists are assigned over those of the file read before,
    // whose storage mostly fits: a check reads thousands of such files.
    size_t proofs = 0;
    for (dom::element item : read.array(file, "proofs", theFile)) {
        dom::object object;
        if (item.get_object().get(object)) read.malformed("an entry of \"proofs\" is not an object");
        ProofEvidence& entry = nextOf(into.proofs, proofs);
        // Read before the rest because `where` quotes entry.proof, which in a reused entry is
        // still the number from an earlier file.
        entry.proof = read.number(object, "proof", aProof);
        const auto where = [&entry] { return "proof " + std::to_string(entry.proof); };
        entry.source = read.text(object, "source", where);
        entry.instance = read.text(object, "instance", where);
        entry.transaction = read.text(object, "transaction", where);
        dom::element records;
        // An entry with both "records" and Ethereum members is taken as a ledger one; an entry
        // with neither fails in the other branch for want of "rawTransaction". Each branch empties
        // the other kind, which a reused entry may still hold and which would mislead code that
        // picks the kind by `ethereum`.
        if (object["records"].get(records) == simdjson::SUCCESS) {
            entry.ethereum.reset();
            dom::array list;
            if (records.get_array().get(list)) read.malformed(where() + ": \"records\" is not a list");
            const auto inRecord = [&where] { return where() + ", record"; };
            size_t count = 0;
            for (dom::element listed : list) {
                dom::object fields;
                if (listed.get_object().get(fields)) read.malformed(where() + ": a record is not an object");
                sealformat::LedgerRecord& record = nextOf(entry.records, count);
                record.id = read.number(fields, "id", inRecord);
                record.previous = read.text(fields, "previous", inRecord);
                record.value = read.text(fields, "value", inRecord);
                record.time = read.number(fields, "time", inRecord);
                record.hash = read.text(fields, "hash", inRecord);
            }
            // Drops leftovers: if this entry held 5 records and the new list has 2, the first two
            // were overwritten and the last three go here.
            entry.records.resize(count);
        } else {
            entry.records.clear();
            // An existing value is kept for its storage; all four fields are overwritten below.
            if (!entry.ethereum) entry.ethereum.emplace();
            EthereumEvidence& ethereum = *entry.ethereum;
            ethereum.rawTransaction = read.text(object, "rawTransaction", where);
            ethereum.transactionIndex = read.number(object, "transactionIndex", where);
            ethereum.header = read.text(object, "header", where);
            size_t count = 0;
            for (dom::element node : read.array(object, "trieProof", where)) {
                std::string_view hex;
                if (node.get_string().get(hex)) read.malformed(where() + ": a trie proof node is not text");
                nextOf(ethereum.trieProof, count) = hex;
            }
            ethereum.trieProof.resize(count);
        }
    }
    // Without this cut, forProof() could find a proof that belongs to the previous file.
    into.proofs.resize(proofs);
}

std::optional<std::string> readEvidenceFile(const std::filesystem::path& file) {
    std::string text;
    if (!readEvidenceFile(AT_FDCWD, file.c_str(), file.string(), text)) return std::nullopt;
    return text;
}

bool readEvidenceFile(int directoryFd, const char* name, const std::string& shownAs, std::string& text) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
    // turns such a file away.
    const FileDescriptor fd(::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return false;
        throw EvidenceError("the evidence file " + shownAs + " cannot be read: " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw EvidenceError("the evidence file " + shownAs + " is not a regular file");
    // Tested before the resize, so the size of the allocation is bounded. A file of exactly 64 <<
    // 20 = 67,108,864 bytes is still accepted, and the shift by 20 prints the limit as 64.
    if (static_cast<uint64_t>(info.st_size) > kMaxEvidenceBytes)
        throw EvidenceError("the evidence file " + shownAs + " is larger than " +
                            std::to_string(kMaxEvidenceBytes >> 20) + " MiB");
    text.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    // read() may deliver less than asked, so the remainder is requested at its offset. The size
    // from fstat is the upper bound: bytes appended meanwhile are not read.
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw EvidenceError("the evidence file " + shownAs + " cannot be read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // If the file shrank after fstat, this removes the zero bytes that resize() had put in place
    // of the missing end.
    text.resize(got);
    return true;
}

}  // namespace sealcheck
