/*
 * Exercises an elliptic-curve signer through its interface: which private-key encodings it takes,
 * what it exports, and how signatures over files, streams and piecewise data behave. Most signing
 * cases build a signer from one fixed scalar, sign a scratch file and verify the signature against
 * the same text in an in-memory stream, so the disk path and the memory path check each other.
 * Hashes are compared with ones computed by the test support code. Errors are compared by their
 * exact message, so rewording one breaks a test here. New keys come in where a case needs a key
 * other than the fixed one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;

using testsupport::messageOf;

namespace {

// A fixed secp256k1 scalar for reproducible key tests.
const std::vector<uint8_t> kRawKey =
    Util::fromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
// The same scalar as the 48-byte ECPrivateKey DER without public key.
const std::vector<uint8_t> kWrappedKey = Util::fromHex(
    "302e0201010420c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"
    "a00706052b8104000a");
// The same seven bytes (tag 06, length 05, five content bytes) stand inside the wrapped key after
// its a007 header.
const std::vector<uint8_t> kSecp256k1Oid = Util::fromHex("06052b8104000a");

// unique_ptr skips the deleter for a null pointer, so a handle can also hold the result of an
// import that gave no key.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { Signer::freeKey(key); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, KeyDeleter>;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Deterministic binary content. The i / 7 term keeps it from repeating every 256 bytes, as i * 131
// alone would: byte 0 is 0, but byte 256 is (33536 + 36) & 0xFF = 36. Neighbouring 32000-byte
// blocks differ as well, so a block that is lost or swapped changes the hash.
std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
}

// A new stream for each call makes every verification read from the first byte, whatever an
// earlier one consumed.
bool verifyText(Signer& signer, const std::string& content, const std::vector<uint8_t>& signature) {
    std::istringstream stream(content);
    return signer.verify(stream, signature);
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

// ---- key forms -------------------------------------------------------------

TEST(SignerKeys, RawKeyAndItsDerWrapperAreTheSameKey) {
    // One signer gets the 32 bare bytes and the other the DER wrapper; equal public keys show that
    // both forms led to the same scalar.
    Signer fromRaw(kRawKey);
    Signer fromDer(kWrappedKey);
    EXPECT_EQ(fromRaw.exportPublicKey(), fromDer.exportPublicKey());
    // Read without public key, so it is written back without one: the wrapper exactly.
    EXPECT_EQ(fromRaw.exportPrivateKey().first, kWrappedKey);
    EXPECT_EQ(fromRaw.exportPrivateKey().second, 256);
    EXPECT_EQ(fromRaw.getKeyInfo(), "Elliptic curve secp256k1");
}

// The private DER has to come back byte for byte, so an export that dropped or added an optional
// part would fail here even with the scalar intact.
TEST(SignerKeys, NewKeyRoundTripsThroughEveryExport) {
    const auto [privateDer, bits] = Signer::createSignAndVerifyKey();
    EXPECT_EQ(bits, 256);
    Signer signer(privateDer);
    EXPECT_EQ(signer.exportPrivateKey().first, privateDer);
    EXPECT_EQ(signer.getKeyInfo(), "Elliptic curve secp256k1");

    // Built from the export rather than from the original bytes, so that it is the export itself
    // that has to import again.
    Signer again(signer.exportPrivateKey().first);
    EXPECT_EQ(again.exportPrivateKey().first, privateDer);
    EXPECT_EQ(again.exportPublicKey(), signer.exportPublicKey());
    EXPECT_EQ(again.exportPublicKeyAsPEM(), signer.exportPublicKeyAsPEM());

    // Two new keys differ.
    EXPECT_NE(Signer::createSignAndVerifyKey().first, privateDer);
}

TEST(SignerKeys, PublicExportsHaveTheirDocumentedShape) {
    Signer signer(kRawKey);
    const std::vector<uint8_t> spki = signer.exportPublicKey();
    ASSERT_FALSE(spki.empty());
    EXPECT_EQ(spki[0], 0x30);  // SEQUENCE
    EXPECT_TRUE(contains(spki, kSecp256k1Oid));

    // The static export works on a raw key pointer; the handle frees that key when the test ends.
    KeyHandle key(Signer::importPrivateKey(kRawKey));
    const std::vector<uint8_t> point = Signer::exportPublicKey(key.get(), false);
    // An uncompressed point is one prefix byte and two 32-byte coordinates: 1 + 32 + 32 = 65. This
    // is an ASSERT because the next line indexes into the result.
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    // The SubjectPublicKeyInfo ends with the point.
    EXPECT_TRUE(std::equal(point.rbegin(), point.rend(), spki.rbegin()));

    const std::vector<uint8_t> pem = signer.exportPublicKeyAsPEM();
    const std::string pemText(pem.begin(), pem.end());
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a starts-with check.
    EXPECT_EQ(pemText.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_NE(pemText.find("\n-----END PUBLIC KEY-----\n"), std::string::npos);
    EXPECT_EQ(pemText.back(), '\n');
}

// A bare point does not say which curve it lies on, so the curve id travels separately and is
// checked again after the import.
TEST(SignerKeys, PublicKeyImportsFromItsRawPoint) {
    KeyHandle key(Signer::importPrivateKey(kRawKey));
    const int curve = Signer::getCurveNidFromKey(key.get());
    const std::vector<uint8_t> point = Signer::exportPublicKey(key.get(), false);

    KeyHandle publicKey(Signer::importPublicKey(point, curve));
    ASSERT_NE(publicKey, nullptr);
    // The import used the form selected by false and the comparison uses the one selected by true,
    // so merely handing back the input bytes would not pass.
    EXPECT_EQ(Signer::exportPublicKey(publicKey.get(), true), Signer::exportPublicKey(key.get(), true));
    EXPECT_EQ(Signer::getCurveNidFromKey(publicKey.get()), curve);

    // Points that do not decode give no key rather than an error.
    std::vector<uint8_t> offCurve = point;
    // Flipping the lowest bit of y leaves the length, the prefix and x intact, so what breaks is
    // the curve equation.
    offCurve.back() ^= 0x01;
    // In order: nothing, a point off the curve, 64 bytes instead of 65, a prefix without
    // coordinates, and a single zero byte, the standard encoding of the point at infinity, which
    // cannot serve as a public key.
    const std::vector<std::vector<uint8_t>> undecodable = {
        {}, offCurve, std::vector<uint8_t>(point.begin(), point.end() - 1), {0x04}, {0x00}};
    for (const auto& bad : undecodable)
        EXPECT_EQ(KeyHandle(Signer::importPublicKey(bad, curve)), nullptr) << Util::toHex(bad);

    // A curve id of 0 names no curve. Unlike a bad point, that is reported as an exception.
    EXPECT_EQ(messageOf([&] { Signer::importPublicKey(point, 0); }), "Cannot create EC group.");
}

TEST(SignerKeys, BadPrivateKeysAreRejectedWithTheirMessage) {
    // A complete key with one byte left over expects a different message from input that holds no
    // usable key at all.
    std::vector<uint8_t> withExtraByte = kWrappedKey;
    withExtraByte.push_back(0x00);
    std::vector<uint8_t> exportedWithExtraByte = Signer::createSignAndVerifyKey().first;
    exportedWithExtraByte.push_back(0x05);
    // The header still announces 0x2e = 46 content bytes, but 45 are left.
    std::vector<uint8_t> truncated(kWrappedKey.begin(), kWrappedKey.end() - 1);
    // Valid scalars run from 1 to the group order minus 1, so zero and the order itself are the
    // nearest values outside the range at either end.
    const std::vector<uint8_t> groupOrder =
        Util::fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

    // In the 33-byte case the leading 00 leaves the number unchanged, so it is the length that is
    // refused.
    const struct {
        const char* name;
        std::vector<uint8_t> key;
        const char* message;
    } cases[] = {
        {"empty", {}, "Unable to import private key."},
        {"31 bytes", std::vector<uint8_t>(kRawKey.begin(), kRawKey.end() - 1),
         "Unable to import private key."},
        {"33 bytes", Util::fromHex("00" + Util::toHex(kRawKey)), "Unable to import private key."},
        {"truncated DER", truncated, "Unable to import private key."},
        {"a public key", Signer(kRawKey).exportPublicKey(), "Unable to import private key."},
        {"zero scalar", std::vector<uint8_t>(32, 0x00), "Unable to import private key."},
        {"scalar equal to the group order", groupOrder, "Unable to import private key."},
        {"wrapped DER plus one byte", withExtraByte, "Unexpected import pointer change."},
        {"exported DER plus one byte", exportedWithExtraByte, "Unexpected import pointer change."},
    };
    // The constructor and the static import have to report the same message. Passing the import's
    // result to freeKey releases the key should one come back after all.
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { Signer signer(c.key); }), c.message) << c.name;
        EXPECT_EQ(messageOf([&] { Signer::freeKey(Signer::importPrivateKey(c.key)); }), c.message) << c.name;
    }
}

// ---- signing and verification ----------------------------------------------

TEST(SignerSigning, SignsAndVerifiesFilesAcrossTheBlockSize) {
    ScratchDir dir;
    Signer signer(kRawKey);
    // The sizes lie just below, at and just above 32000, at twice that, and at 3145735 bytes,
    // which leaves a partial block after many full ones.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{31999}, std::size_t{32000},
                             std::size_t{32001}, std::size_t{64000}, std::size_t{3 * 1024 * 1024 + 7}}) {
        SCOPED_TRACE(size);
        const std::string content = patterned(size);
        const auto file = dir / ("f" + std::to_string(size));
        writeFile(file, content);

        const auto [signature, hash] = signer.signFile(file);
        EXPECT_EQ(Util::toHex(hash), sha256HexOf(content));
        // A DER signature is a SEQUENCE of two INTEGERs. The shortest takes 2 + 3 + 3 = 8 bytes.
        // With 256-bit values the longest takes 2 + 35 + 35 = 72, since an integer whose top bit
        // is set gets a zero byte in front. The length varies between signatures, hence a range.
        ASSERT_GE(signature.size(), 8u);
        EXPECT_LE(signature.size(), 72u);
        EXPECT_EQ(signature[0], 0x30);

        std::ifstream stream(file, std::ios::binary);
        EXPECT_TRUE(signer.verify(stream, signature));
        // The extra byte fills up the block at size 31999 and opens a new one at 32000.
        EXPECT_FALSE(verifyText(signer, content + "x", signature));
    }
}

TEST(SignerSigning, EmptyFileSignsTheEmptyMessage) {
    ScratchDir dir;
    writeFile(dir / "empty", "");
    Signer signer(kRawKey);
    const auto [signature, hash] = signer.signFile(dir / "empty");
    // The SHA-256 of zero bytes, written out so that this case does not rest on the support code's
    // hash.
    EXPECT_EQ(Util::toHex(hash), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(verifyText(signer, "", signature));
    EXPECT_FALSE(verifyText(signer, "\n", signature));
}

TEST(SignerSigning, TamperedContentOrSignatureDoesNotVerify) {
    ScratchDir dir;
    // 70000 bytes make two full blocks of 32000 and a rest of 6000.
    const std::string content = patterned(70000);
    writeFile(dir / "f", content);
    Signer signer(kRawKey);
    const std::vector<uint8_t> signature = signer.signFile(dir / "f").first;
    // Without this check the refusals below would also pass with a signature that was wrong from
    // the start.
    ASSERT_TRUE(verifyText(signer, content, signature));

    // The first byte, the last byte of the first block, the first byte of the second block and the
    // last byte of the content.
    for (std::size_t at : {std::size_t{0}, std::size_t{31999}, std::size_t{32000}, content.size() - 1}) {
        std::string changed = content;
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        EXPECT_FALSE(verifyText(signer, changed, signature)) << "content byte " << at;
    }
    EXPECT_FALSE(verifyText(signer, content.substr(1), signature));

    // Byte 0 is the SEQUENCE tag, byte 1 its length and byte 5 lies within the first integer; the
    // last position is the final byte of the second integer.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, signature.size() / 2, signature.size() - 1}) {
        std::vector<uint8_t> changed = signature;
        changed[at] ^= 0x01;
        EXPECT_FALSE(verifyText(signer, content, changed)) << "signature byte " << at;
    }
    // A valid signature at the front is not enough: a surplus byte behind it has to make
    // verification fail.
    std::vector<uint8_t> extended = signature;
    extended.push_back(0x00);
    const std::vector<std::vector<uint8_t>> malformed = {
        {},
        {0x30},
        std::vector<uint8_t>(signature.begin(), signature.end() - 1),
        extended,
        std::vector<uint8_t>(72, 0xFF),
        bytesOf("not a signature")};
    for (const auto& bad : malformed) EXPECT_FALSE(verifyText(signer, content, bad)) << Util::toHex(bad);
}

TEST(SignerSigning, OnlyTheSigningKeyVerifies) {
    ScratchDir dir;
    writeFile(dir / "f", "content");
    Signer signer(kRawKey);
    // Both keys are on the same curve, so a refusal comes from the key itself and not from its
    // type.
    Signer other(Signer::createSignAndVerifyKey().first);
    const std::vector<uint8_t> signature = signer.signFile(dir / "f").first;
    EXPECT_TRUE(verifyText(signer, "content", signature));
    EXPECT_FALSE(verifyText(other, "content", signature));
}

TEST(SignerSigning, EachSignatureStartsFresh) {
    ScratchDir dir;
    writeFile(dir / "a", patterned(40000));
    writeFile(dir / "b", "second file");
    Signer signer(kRawKey);

    const auto first = signer.signFile(dir / "a");
    const auto second = signer.signFile(dir / "b");
    EXPECT_EQ(Util::toHex(second.second), sha256HexOf("second file"));
    EXPECT_TRUE(verifyText(signer, "second file", second.first));
    // Had the first file's data carried over, the second signature would cover both contents
    // joined together.
    EXPECT_FALSE(verifyText(signer, patterned(40000) + "second file", second.first));
    EXPECT_TRUE(verifyText(signer, patterned(40000), first.first));

    // Data fed but never finished does not leak into the next file's signature.
    signer.update(bytesOf("abandoned"));
    const auto third = signer.signFile(dir / "b");
    // The hashes are compared, not the signatures: ECDSA commonly draws a random number per
    // signature, so two signatures of the same content may differ.
    EXPECT_EQ(third.second, second.second);
    EXPECT_TRUE(verifyText(signer, "second file", third.first));
}

TEST(SignerSigning, PiecewiseUpdatesSignTheirConcatenation) {
    Signer signer(kRawKey);
    signer.update(bytesOf("hello, "));
    // A verification in between uses its own context.
    EXPECT_FALSE(verifyText(signer, "x", {}));
    const std::string world = "world";
    signer.update(world.data(), world.size());
    // A null pointer with length zero is an empty piece and must leave the message unchanged.
    signer.update(nullptr, 0);
    const auto [signature, hash] = signer.finalize();
    EXPECT_EQ(Util::toHex(hash), sha256HexOf("hello, world"));
    EXPECT_TRUE(verifyText(signer, "hello, world", signature));

    // finalize without data signs the empty message; then a fresh signature.
    const auto empty = signer.finalize();
    EXPECT_EQ(Util::toHex(empty.second), sha256HexOf(""));
    EXPECT_TRUE(verifyText(signer, "", empty.first));
}

TEST(SignerSigning, UnreadableFileIsAnErrorNamingIt) {
    ScratchDir dir;
    Signer signer(kRawKey);
    const auto missing = dir / "missing.txt";
    // The space before the full stop belongs to the expected text.
    EXPECT_EQ(messageOf([&] { signer.signFile(missing); }),
              "signFile: Cannot read file " + missing.string() + " .");
    // A directory opens but cannot be read.
    EXPECT_EQ(messageOf([&] { signer.signFile(dir.path()); }),
              "signFile: Cannot read file " + dir.path().string() + " .");

    // The signer stays usable.
    writeFile(dir / "ok", "fine");
    EXPECT_TRUE(verifyText(signer, "fine", signer.signFile(dir / "ok").first));
}

TEST(SignerSigning, UnreadableStreamNeverVerifies) {
    ScratchDir dir;
    writeFile(dir / "empty", "");
    Signer signer(kRawKey);
    // A stream that failed to open yields no bytes, just like an empty file. With this signature,
    // a verifier that looked at the bytes alone would accept it.
    const std::vector<uint8_t> emptySignature = signer.signFile(dir / "empty").first;

    // A file that failed to open is not the empty file whose signature this is.
    std::ifstream missing(dir / "missing", std::ios::binary);
    EXPECT_FALSE(signer.verify(missing, emptySignature));
    // Nor is a file that cannot be read.
    std::ifstream directory(dir.path(), std::ios::binary);
    EXPECT_FALSE(signer.verify(directory, emptySignature));
}
