// Signer against the OpenSSL command line: its keys, signatures and exports
// must be usable by other tools, and theirs by it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "signing/KeyFile.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"

using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

const std::filesystem::path kOpenSsl = "/usr/bin/openssl";

// Runs openssl inside a scratch directory of its own for each test. Files saved there can be named
// in the arguments by their bare names.
class SignerInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kOpenSsl)) GTEST_SKIP() << "no openssl command line";
    }

    // Leaves the exit status to the caller, for commands that are expected to fail or whose output
    // is examined.
    RunResult openssl(const std::vector<std::string>& args) {
        return runProgram(kOpenSsl, args, "", dir.path());
    }

    // Runs openssl and fails the test when it does not succeed.
    std::string opensslOk(const std::vector<std::string>& args) {
        RunResult r = openssl(args);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the caller goes on with whatever was printed.
        EXPECT_EQ(r.exitStatus, 0) << Util::join({args.begin(), args.end()}, " ") << "\n" << r.err;
        return r.out;
    }

    // For public keys and signatures, which need no owner-only permissions. The private key is
    // written directly with Secrecy::Private instead.
    std::filesystem::path save(const std::string& name, const std::vector<uint8_t>& bytes) {
        KeyFile::write(dir / name, bytes, KeyFile::Secrecy::Public);
        return dir / name;
    }

    // A key made by openssl itself, converted to the given DER form.
    std::vector<uint8_t> opensslKey(const std::vector<std::string>& genArgs,
                                    const std::vector<std::string>& convert) {
        // The -noout option keeps the separate curve parameters block out of k.pem, so the file
        // holds just the key. It stays in place after the call, and the import test uses it again
        // as openssl's own copy of the key; the next call replaces it.
        std::vector<std::string> gen = {"ecparam", "-genkey", "-noout", "-out", "k.pem"};
        gen.insert(gen.end(), genArgs.begin(), genArgs.end());
        opensslOk(gen);
        // `convert` starts with the openssl command, so the file arguments have to be appended
        // after it. With "ec" the result is the EC-specific private key form, with "pkcs8" the
        // general one.
        std::vector<std::string> conv = convert;
        conv.insert(conv.end(), {"-in", "k.pem", "-outform", "DER", "-out", "k.der"});
        opensslOk(conv);
        return Util::readFileAsBinary(dir / "k.der");
    }

    ScratchDir dir;
};

}  // namespace

TEST_F(SignerInterop, SignatureFileVerifiesWithOpensslDgst) {
    Signer signer(Signer::createSignAndVerifyKey().first);
    const auto pem = save("public.pem", signer.exportPublicKeyAsPEM());
    // An empty file, an odd length and a full mebibyte (1,048,576 bytes), so that signing a file
    // is tried with no data, with an uneven end and with much data.
    for (std::size_t size : {std::size_t{0}, std::size_t{32001}, std::size_t{1 << 20}}) {
        SCOPED_TRACE(size);
        const auto file = dir / ("data" + std::to_string(size) + ".bin");
        writeFile(file, std::string(size, 'q'));
        // The signature of data0.bin, for example, goes to data0.bin.ssig in the same directory.
        const auto signatureFile = save(file.filename().string() + ".ssig", signer.signFile(file).first);

        RunResult r = openssl({"dgst", "-sha256", "-verify", pem.string(), "-signature",
                               signatureFile.string(), file.string()});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find("Verified OK"), std::string::npos);

        // One byte more than was signed. For size 0 the file changes from empty to "!", so the
        // empty case is told apart as well.
        writeFile(file, std::string(size, 'q') + "!");
        // The old signature must now be refused, hence the unchecked helper and a test for a
        // nonzero status.
        EXPECT_NE(openssl({"dgst", "-sha256", "-verify", pem.string(), "-signature", signatureFile.string(),
                           file.string()})
                      .exitStatus,
                  0);
    }
}

TEST_F(SignerInterop, ExportsLoadWithOpensslPkey) {
    Signer signer(Signer::createSignAndVerifyKey().first);
    const std::vector<uint8_t> pem = signer.exportPublicKeyAsPEM();
    // Serves as the common yardstick: openssl prints each loaded key as PEM, and the text must
    // match this one byte for byte, line breaks included.
    const std::string pemText(pem.begin(), pem.end());
    save("public.der", signer.exportPublicKey());
    save("public.pem", pem);
    KeyFile::write(dir / "private.der", signer.exportPrivateKey().first, KeyFile::Secrecy::Private);

    // Every form names the same public key as our PEM.
    EXPECT_EQ(opensslOk({"pkey", "-pubin", "-inform", "DER", "-in", "public.der", "-pubout"}), pemText);
    EXPECT_EQ(opensslOk({"pkey", "-pubin", "-inform", "PEM", "-in", "public.pem", "-pubout"}), pemText);
    // Without -pubin openssl reads a private key and derives the public half from it, which shows
    // that the two exports belong together.
    EXPECT_EQ(opensslOk({"pkey", "-inform", "DER", "-in", "private.der", "-pubout"}), pemText);
    // The private DER is an EC key on the named curve.
    const std::string text = opensslOk({"ec", "-inform", "DER", "-in", "private.der", "-noout", "-text"});
    EXPECT_NE(text.find("ASN1 OID: secp256k1"), std::string::npos) << text;
}

TEST_F(SignerInterop, ForeignNamedCurveKeysImportAndSign) {
    // `gen` is added to the ecparam call, `convert` is the command that turns the PEM into DER,
    // and `keyInfo` is the description expected from the imported key. Curves vary with the same
    // key form, and key forms vary with the same curve.
    const struct {
        const char* name;
        std::vector<std::string> gen;
        std::vector<std::string> convert;
        const char* keyInfo;
    } cases[] = {
        {"secp256k1 ECPrivateKey", {"-name", "secp256k1"}, {"ec"}, "Elliptic curve secp256k1"},
        {"prime256v1 ECPrivateKey", {"-name", "prime256v1"}, {"ec"}, "Elliptic curve prime256v1"},
        {"secp384r1 ECPrivateKey", {"-name", "secp384r1"}, {"ec"}, "Elliptic curve secp384r1"},
        {"secp256k1 PKCS#8",
         {"-name", "secp256k1"},
         {"pkcs8", "-topk8", "-nocrypt"},
         "Elliptic curve secp256k1"},
        // Explicit parameters of a known curve are recognised as that curve.
        {"secp256k1 explicit parameters",
         {"-name", "secp256k1", "-param_enc", "explicit"},
         {"ec"},
         "Elliptic curve secp256k1"},
    };
    writeFile(dir / "f.txt", "signed by a foreign key\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Imports the DER bytes, while openssl goes on using k.pem, so both sides hold the same
        // key in different forms.
        Signer signer(opensslKey(c.gen, c.convert));
        EXPECT_EQ(signer.getKeyInfo(), c.keyInfo);

        // openssl's own public key checks our signature ...
        opensslOk({"ec", "-in", "k.pem", "-pubout", "-out", "k.pub.pem"});
        save("f.txt.ssig", signer.signFile(dir / "f.txt").first);
        opensslOk({"dgst", "-sha256", "-verify", "k.pub.pem", "-signature", "f.txt.ssig", "f.txt"});
        // ... and we check openssl's signature.
        opensslOk({"dgst", "-sha256", "-sign", "k.pem", "-out", "openssl.sig", "f.txt"});
        // Opened anew for each case, since verifying reads the stream through. Binary mode keeps
        // the bytes just as openssl signed them.
        std::ifstream data(dir / "f.txt", std::ios::binary);
        EXPECT_TRUE(signer.verify(data, Util::readFileAsBinary(dir / "openssl.sig")));
    }
}
