/*
 * Packs a seal's JSON into zlib-compressed base64 text and unpacks it again. Unpacking runs as a
 * chain of checks, each guarding the next: strict base64, size-limited inflation, nesting depth,
 * then the JSON parse. Bad input at each of these stages surfaces as SealFormatError.
 */
#include "sealformat/PackedSeal.h"

#include <zlib.h>

#include <vector>

#include "core/CryptUtil.h"
#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "sealformat/Seal.h"

using json = nlohmann::json;

namespace sealformat {
namespace {

std::string deflateText(const std::string& text) {
    // compressBound gives the worst-case size, so the buffer suffices; compress2 then overwrites
    // size with the real length.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  text.size(), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("Cannot compress a seal.");
    out.resize(size);
    return out;
}

// Inflates in steps so that a small input claiming a huge output is cut off
// at the limit instead of being allocated.
std::string inflateBounded(const std::vector<uint8_t>& data) {
    // Zeroed fields make zlib use its default allocators.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw SealFormatError("The packed seal cannot be inflated.");
    // zlib's input pointer is not const by default, but inflate only reads through it.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Borrows an error status to end the loop. Output passes the limit by at most one
        // 16384-byte buffer; exactly the limit is still accepted.
        if (out.size() > kMaxUnpackedSealBytes) status = Z_MEM_ERROR;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_DATA_ERROR;  // cut short
    }
    // Bytes left after the end of the stream make the input invalid, as does a stream that never
    // ends.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    // Has to run before the throws below, or zlib's internal state would leak.
    inflateEnd(&stream);
    if (out.size() > kMaxUnpackedSealBytes)
        throw SealFormatError("The packed seal inflates to more than " +
                              std::to_string(kMaxUnpackedSealBytes) + " bytes.");
    if (!whole) throw SealFormatError("The packed seal is not zlib data.");
    return out;
}

}  // namespace

std::string packSeal(const json& seal) {
    const std::string packed = deflateText(seal.dump());
    return CryptUtil::base64Encode(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
}

json unpackSeal(std::string_view packed) {
    const auto bytes = CryptUtil::base64DecodeStrict(std::string(packed));
    if (!bytes || bytes->empty()) throw SealFormatError("The packed seal is not base64.");
    const std::string text = inflateBounded(*bytes);
    try {
        // Depth is checked before the recursive parser runs, and the failure is rethrown as the
        // error type callers of unpackSeal expect.
        JsonNesting::require(text, "The packed seal");
    } catch (const ProcessingException& error) {
        throw SealFormatError(error.what());
    }
    json seal = json::parse(text, nullptr, false);
    if (!seal.is_object()) throw SealFormatError("The packed seal does not hold a JSON object.");
    return seal;
}

}  // namespace sealformat
