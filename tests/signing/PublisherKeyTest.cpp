// PublisherKey against keys and signatures made by the OpenSSL command line,
// the way a release is signed.
#include <gtest/gtest.h>

#include <functional>

#include "core/CryptUtil.h"
#include "core/Util.h"
#include "signing/PublisherKey.h"
#include "support/TestSupport.h"

using testsupport::messageOf;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::filesystem::path kOpenSsl = "/usr/bin/openssl";
using Bytes = std::vector<uint8_t>;

// Gives each test a scratch directory with two fresh Ed25519 keys, the publisher's and a
// stranger's. The openssl commands run inside that directory, so bare file names in their
// arguments and `dir / name` in the code mean the same file.
class PublisherKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (!std::filesystem::exists(kOpenSsl)) GTEST_SKIP() << "no openssl command line";
        opensslOk({"genpkey", "-algorithm", "ED25519", "-out", "publisher.pem"});
        opensslOk({"genpkey", "-algorithm", "ED25519", "-out", "stranger.pem"});
        package = Bytes{'!', 'a', 'r', 'c', 'h', '>', 0, 1, 2, 0xff, '\n'};
    }

    // Returns void because ASSERT_EQ needs it. A failed command ends this helper and marks the
    // test failed, but a caller in a test body runs on; a failure during SetUp keeps the body from
    // starting.
    void opensslOk(const std::vector<std::string>& args) {
        RunResult r = runProgram(kOpenSsl, args, "", dir.path());
        ASSERT_EQ(r.exitStatus, 0) << Util::join({args.begin(), args.end()}, " ") << "\n" << r.err;
    }

    // The text form of a key's public half: its DER, base64.
    std::string publicKeyText(const std::string& privatePem) {
        // Each call overwrites public.der, so the text is returned by value and stays valid when
        // another key is exported later.
        opensslOk({"pkey", "-in", privatePem, "-pubout", "-outform", "DER", "-out", "public.der"});
        return CryptUtil::base64Encode(Util::readFileAsBinary(dir / "public.der"));
    }

    // The -rawin option hands openssl the data itself rather than a digest, since Ed25519 signs
    // the whole message. The files are reused by each call; callers keep the returned bytes.
    Bytes sign(const std::string& privatePem, const Bytes& data) {
        testsupport::writeFile(dir / "data", std::string(data.begin(), data.end()));
        opensslOk({"pkeyutl", "-sign", "-rawin", "-inkey", privatePem, "-in", "data", "-out", "data.sig"});
        return Util::readFileAsBinary(dir / "data.sig");
    }

    ScratchDir dir;
    // Holds a zero byte, 0xff and a newline, so handling it as text anywhere on the way would
    // change or cut it.
    Bytes package;
};

TEST_F(PublisherKeyTest, AcceptsOnlyThePublishersSignatureOfExactlyTheSignedBytes) {
    const PublisherKey key = PublisherKey::fromText(publicKeyText("publisher.pem"));
    const Bytes signature = sign("publisher.pem", package);
    // An Ed25519 signature is always 64 bytes. The check also keeps the later change of byte 17
    // within bounds.
    ASSERT_EQ(signature.size(), 64u);
    // The unchanged pair must pass first, or the refusals below would prove nothing.
    EXPECT_TRUE(key.verifies(package, signature));

    struct Case {
        const char* name;
        std::function<void(Bytes& data, Bytes& sig)> change;
    };
    // A well-formed signature over the same package, so the key is the one thing wrong with it.
    const Bytes strangers = sign("stranger.pem", package);
    const Case cases[] = {
        {"first byte of the package flipped", [](Bytes& d, Bytes&) { d.front() ^= 0x01; }},
        {"last byte of the package flipped", [](Bytes& d, Bytes&) { d.back() ^= 0x80; }},
        {"a byte appended to the package", [](Bytes& d, Bytes&) { d.push_back(0); }},
        {"package truncated", [](Bytes& d, Bytes&) { d.pop_back(); }},
        {"signature byte flipped", [](Bytes&, Bytes& s) { s[17] ^= 0x04; }},
        {"signature truncated", [](Bytes&, Bytes& s) { s.pop_back(); }},
        {"signature with a byte more", [](Bytes&, Bytes& s) { s.push_back(0); }},
        {"signature empty", [](Bytes&, Bytes& s) { s.clear(); }},
        {"signature made by another key", [&](Bytes&, Bytes& s) { s = strangers; }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so that one change does not carry over into the next.
        // Flipping the first byte, for example, turns '!' (0x21) into 0x20 in this copy alone.
        Bytes data = package;
        Bytes sig = signature;
        c.change(data, sig);
        EXPECT_FALSE(key.verifies(data, sig)) << c.name;
    }
}

TEST_F(PublisherKeyTest, ReadsOnlyTheBase64OfAnEd25519PublicKey) {
    const std::string text = publicKeyText("publisher.pem");
    const Bytes der = CryptUtil::base64Decode(text);
    // Made once, to show that each accepted text yields a key that really verifies and not just
    // one that parses.
    const Bytes signature = sign("publisher.pem", package);

    // The PEM file's middle line, as a user copies it, with what a copy brings along.
    for (const std::string& accepted : {text, text + "\n", "  " + text + " \r\n"}) {
        EXPECT_TRUE(PublisherKey::fromText(accepted).verifies(package, signature)) << accepted;
    }

    // A valid public key in the same outer DER form, but for another algorithm.
    opensslOk({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "ec.pem"});
    opensslOk({"pkey", "-in", "publisher.pem", "-outform", "DER", "-out", "private.der"});
    // The correct DER with one byte after its end, which a parser that stops at the end of the
    // structure would let through.
    Bytes trailing = der;
    trailing.push_back(0);
    // Each text fails for a different reason, yet all must give the same message. For the raw key,
    // the last 32 of the 44 DER bytes are taken, which drops the 12 bytes that name the algorithm.
    const std::string rejected[] = {
        "",
        "not base64 at all",
        // The raw 32-byte key is not the DER form.
        CryptUtil::base64Encode(Bytes(der.end() - 32, der.end())),
        CryptUtil::base64Encode(trailing),
        // A public key of another type.
        publicKeyText("ec.pem"),
        // The whole PEM file is more than its middle line.
        "-----BEGIN PUBLIC KEY-----\n" + text + "\n-----END PUBLIC KEY-----\n",
        // The private key must never stand in for the public one.
        CryptUtil::base64Encode(Util::readFileAsBinary(dir / "private.der")),
    };
    for (const std::string& wrong : rejected) {
        EXPECT_EQ(messageOf([&] { PublisherKey::fromText(wrong); }),
                  "The publisher key is not an Ed25519 public key in base64 DER form.")
            << wrong;
    }
}

}  // namespace
