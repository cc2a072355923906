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

class Reader {
public:
    explicit Reader(const std::string& origin) : origin_(origin) {}

    [[noreturn]] void malformed(const std::string& what) const {
        throw EvidenceError("the evidence file " + origin_ + " is malformed: " + what);
    }

    std::string text(dom::object object, const char* name, const std::string& where) const {
        std::string_view value;
        if (object[name].get_string().get(value)) malformed(where + " has no text \"" + name + "\"");
        return std::string(value);
    }

    uint64_t number(dom::object object, const char* name, const std::string& where) const {
        uint64_t value = 0;
        if (object[name].get_uint64().get(value)) malformed(where + " has no number \"" + name + "\"");
        return value;
    }

    dom::array array(dom::object object, const char* name, const std::string& where) const {
        dom::array value;
        if (object[name].get_array().get(value)) malformed(where + " has no list \"" + name + "\"");
        return value;
    }

private:
    const std::string& origin_;
};

}  // namespace

std::filesystem::path evidenceFileOf(const std::filesystem::path& file) {
    return std::filesystem::path(file.native() + kEvidenceSuffix);
}

const ProofEvidence* Evidence::forProof(size_t number) const {
    for (const ProofEvidence& entry : proofs)
        if (entry.proof == number) return &entry;
    return nullptr;
}

std::string evidenceText(const Evidence& evidence) {
    using nlohmann::json;
    json proofs = json::array();
    for (const ProofEvidence& entry : evidence.proofs) {
        json object = {{"proof", entry.proof},
                       {"source", entry.source},
                       {"instance", entry.instance},
                       {"transaction", entry.transaction}};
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
    const Reader read(origin);
    // One parser per thread: its buffers are kept between files.
    thread_local dom::parser parser;
    dom::element root;
    if (parser.parse(text.data(), text.size()).get(root)) read.malformed("it is not valid JSON");
    dom::object file;
    if (root.get_object().get(file)) read.malformed("it is not a JSON object");
    if (read.text(file, "type", "the file") != "evidence") read.malformed("its \"type\" is not \"evidence\"");
    if (read.number(file, "version", "the file") != 1) read.malformed("its \"version\" is not 1");
    Evidence evidence;
    evidence.sha256 = read.text(file, "sha256", "the file");
    for (dom::element item : read.array(file, "proofs", "the file")) {
        dom::object object;
        if (item.get_object().get(object)) read.malformed("an entry of \"proofs\" is not an object");
        ProofEvidence entry;
        entry.proof = read.number(object, "proof", "a proof");
        const std::string where = "proof " + std::to_string(entry.proof);
        entry.source = read.text(object, "source", where);
        entry.instance = read.text(object, "instance", where);
        entry.transaction = read.text(object, "transaction", where);
        dom::element records;
        if (object["records"].get(records) == simdjson::SUCCESS) {
            dom::array list;
            if (records.get_array().get(list)) read.malformed(where + ": \"records\" is not a list");
            for (dom::element record : list) {
                dom::object fields;
                if (record.get_object().get(fields)) read.malformed(where + ": a record is not an object");
                entry.records.push_back({read.number(fields, "id", where + ", record"),
                                         read.text(fields, "previous", where + ", record"),
                                         read.text(fields, "value", where + ", record"),
                                         read.number(fields, "time", where + ", record"),
                                         read.text(fields, "hash", where + ", record")});
            }
        } else {
            EthereumEvidence ethereum;
            ethereum.rawTransaction = read.text(object, "rawTransaction", where);
            ethereum.transactionIndex = read.number(object, "transactionIndex", where);
            ethereum.header = read.text(object, "header", where);
            for (dom::element node : read.array(object, "trieProof", where)) {
                std::string_view hex;
                if (node.get_string().get(hex)) read.malformed(where + ": a trie proof node is not text");
                ethereum.trieProof.emplace_back(hex);
            }
            entry.ethereum = std::move(ethereum);
        }
        evidence.proofs.push_back(std::move(entry));
    }
    return evidence;
}

void parseEvidence(std::string_view text, const std::string& origin, Evidence& into) {
    into = parseEvidence(text, origin);
}

std::optional<std::string> readEvidenceFile(const std::filesystem::path& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        throw EvidenceError("the evidence file " + file.string() +
                            " cannot be read: " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw EvidenceError("the evidence file " + file.string() + " is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > kMaxEvidenceBytes)
        throw EvidenceError("the evidence file " + file.string() + " is larger than " +
                            std::to_string(kMaxEvidenceBytes >> 20) + " MiB");
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw EvidenceError("the evidence file " + file.string() +
                                " cannot be read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

}  // namespace sealcheck
