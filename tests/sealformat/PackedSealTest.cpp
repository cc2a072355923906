/*
 * Checks that a packed seal, which is zlib data written as base64, unpacks to the same JSON, and
 * that bad input is refused with a message naming the stage that failed. The stages build on one
 * another: base64, inflating within a size limit, nesting depth, and last a JSON object at the
 * top. deflatedBase64 packs any text, so the tests can reach the later stages with content that is
 * no seal.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/CryptUtil.h"
#include "sealformat/PackedSeal.h"
#include "sealformat/Seal.h"
#include "support/TestSupport.h"

using nlohmann::json;
using sealformat::SealFormatError;

namespace {

std::string deflatedBase64(const std::string& text) {
    // compressBound gives the worst case; compress then sets size to the length really written,
    // and the buffer is cut to it.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
             text.size());
    out.resize(size);
    return CryptUtil::base64Encode(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

TEST(PackedSealTest, UnpackGivesBackThePackedSeal) {
    const json seal =
        json::parse(R"({"isComplete":false,"proofs":[{"operations":[{"docHash":")" + std::string(64, 'a') +
                    R"(","opcode":"DOC_SHA256"}]}],"type":"individual","note":"\u00e9t\u00e9"})");
    const std::string packed = sealformat::packSeal(seal);
    EXPECT_EQ(packed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(sealformat::unpackSeal(packed), seal);
}

TEST(PackedSealTest, BrokenOrHostileTextIsRefusedWithItsReason) {
    const std::string whole = deflatedBase64(R"({"type":"individual"})");
    // Sixteen base64 characters are 12 whole bytes, so the text cut short still decodes and fails
    // only in zlib. The 600 nested arrays are no object either, yet the depth is what gets
    // reported.
    const struct {
        const char* what;
        std::string packed;
        std::string message;
    } cases[] = {
        {"empty", "", "The packed seal is not base64."},
        {"not base64", "eNq*", "The packed seal is not base64."},
        {"JSON instead", R"({"type":"individual"})", "The packed seal is not base64."},
        {"base64 of plain text", CryptUtil::base64Encode(reinterpret_cast<const unsigned char*>("seal"), 4),
         "The packed seal is not zlib data."},
        {"zlib data cut short", deflatedBase64(std::string(3000, 'x')).substr(0, 16),
         "The packed seal is not zlib data."},
        {"a bomb", deflatedBase64(std::string(sealformat::kMaxUnpackedSealBytes + 1, ' ')),
         "The packed seal inflates to more than 1048576 bytes."},
        {"nested too deep", deflatedBase64(std::string(600, '[') + std::string(600, ']')),
         "The packed seal is nested more than 512 levels deep."},
        {"an array", deflatedBase64("[1,2]"), "The packed seal does not hold a JSON object."},
        {"not JSON", deflatedBase64("seal"), "The packed seal does not hold a JSON object."},
    };
    for (const auto& c : cases) {
        try {
            sealformat::unpackSeal(c.packed);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const SealFormatError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.what;
        }
    }
    // The intact text passes although it has no proofs: unpackSeal does not check the members of
    // the seal.
    EXPECT_NO_THROW(sealformat::unpackSeal(whole));
}

}  // namespace
