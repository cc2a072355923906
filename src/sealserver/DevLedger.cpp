#include "sealserver/DevLedger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/Util.h"

namespace sealserver {
namespace {

const std::string kGenesis(64, '0');

std::string recordHash(uint64_t id, const std::string& previous, const std::string& value, uint64_t time) {
    const nlohmann::json body = {{"id", id}, {"previous", previous}, {"time", time}, {"value", value}};
    const std::string text = body.dump();
    return sealformat::toHex(sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string recordLine(const DevLedger::Record& r) {
    const nlohmann::json line = {
        {"id", r.id}, {"previous", r.previous}, {"time", r.time}, {"value", r.value}, {"hash", r.hash}};
    return line.dump() + "\n";
}

// Parses all complete lines; `validBytes` is the length of the file up to the
// end of the last complete line.
std::vector<DevLedger::Record> parseLedger(const std::filesystem::path& file, uint64_t& validBytes) {
    std::vector<DevLedger::Record> records;
    validBytes = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return records;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string previous = kGenesis;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        if (end == std::string::npos) break;  // unfinished last line
        const auto json = nlohmann::json::parse(content.substr(start, end - start), nullptr, false);
        DevLedger::Record r;
        try {
            r.id = json.at("id").get<uint64_t>();
            r.previous = json.at("previous").get<std::string>();
            r.value = json.at("value").get<std::string>();
            r.time = json.at("time").get<uint64_t>();
            r.hash = json.at("hash").get<std::string>();
        } catch (const nlohmann::json::exception&) {
            throw std::runtime_error("Development ledger " + file.string() + ": malformed record at byte " +
                                     std::to_string(start) + ".");
        }
        if (r.id != records.size() + 1 || r.previous != previous ||
            r.hash != recordHash(r.id, r.previous, r.value, r.time))
            throw std::runtime_error("Development ledger " + file.string() + ": the chain breaks at record " +
                                     std::to_string(records.size() + 1) + ".");
        previous = r.hash;
        records.push_back(std::move(r));
        start = end + 1;
        validBytes = start;
    }
    return records;
}

}  // namespace

DevLedger::DevLedger(std::filesystem::path file) : file_(std::move(file)) {
    uint64_t validBytes = 0;
    const auto records = parseLedger(file_, validBytes);
    lastId_ = records.size();
    lastHash_ = records.empty() ? kGenesis : records.back().hash;
    fd_ = FileDescriptor(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid()) throw std::runtime_error("Cannot open " + file_.string() + ": " + std::strerror(errno));
    if (::ftruncate(fd_.get(), static_cast<off_t>(validBytes)) != 0 ||
        ::lseek(fd_.get(), static_cast<off_t>(validBytes), SEEK_SET) < 0) {
        throw std::runtime_error("Cannot prepare " + file_.string() + ": " + std::strerror(errno));
    }
}

DevLedger::~DevLedger() = default;

std::string DevLedger::name() const { return "devledger"; }

sealformat::Anchor DevLedger::anchor(const sealformat::Digest& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (damaged_)
        throw AnchorError("The development ledger " + file_.string() +
                          " could not be cut back after a failed append; restart the service to repair it.");
    Record r;
    r.id = lastId_ + 1;
    r.previous = lastHash_;
    const auto payload = sealformat::anchorPayload(value);
    r.value = Util::toHex(payload.data(), payload.size());
    r.time = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    r.hash = recordHash(r.id, r.previous, r.value, r.time);
    const std::string line = recordLine(r);
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    // A failed append (disk full, file size limit) is cut off again so that
    // the next record still chains to the last whole one.
    auto failWith = [&](const std::string& what) {
        const std::string reason = std::strerror(errno);
        damaged_ = end < 0 || ::ftruncate(fd_.get(), end) != 0 || ::lseek(fd_.get(), end, SEEK_SET) != end;
        throw AnchorError(what + " the development ledger " + file_.string() + ": " + reason);
    };
    if (!writeAll(fd_.get(), line.data(), line.size())) failWith("Cannot append to");
    if (::fsync(fd_.get()) != 0) failWith("Cannot sync");
    lastId_ = r.id;
    lastHash_ = r.hash;
    return {kGeneralName, kInstanceName, r.hash, r.time};
}

std::vector<DevLedger::Record> DevLedger::readRecords(const std::filesystem::path& file) {
    uint64_t validBytes = 0;
    return parseLedger(file, validBytes);
}

}  // namespace sealserver
