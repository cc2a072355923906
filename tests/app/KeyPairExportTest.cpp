// The exported key pair, read back with the openssl command line.
#include <sys/stat.h>

#include <QtTest>
#include <fstream>

#include "Suites.h"
#include "core/Util.h"
#include "keystore/KeyPairExport.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exports a key pair and lets the openssl program judge it, so that the files are checked by
// something other than the code that wrote them. openssl derives the public key from each DER file
// for comparison with the exported PEM, and then verifies a signature made by Signer with the same
// key. The other tests cover a missing target folder and the reading of a key from pasted
// hexadecimal text. Each test works in its own scratch folder.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

testsupport::RunResult openssl(const std::vector<std::string>& args) {
    return testsupport::runProgram("/usr/bin/openssl", args);
}

}  // namespace

class KeyPairExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theThreeFilesAreOneKeyPairThatOpensslReads() {
        testsupport::ScratchDir directory;
        Signer signer(Signer::createSignAndVerifyKey().first);
        // An earlier export, readable by everyone: the new private file must
        // not inherit that.
        testsupport::writeFile(directory / "SigilVault.signaturekey.private.der", "old");
        ::chmod((directory / "SigilVault.signaturekey.private.der").c_str(), 0644);

        KeyPairExport::exportKeyPair(signer, directory.path(), "SigilVault");

        const fs::path publicDer = directory / "SigilVault.signaturekey.public.der";
        const fs::path publicPem = directory / "SigilVault.signaturekey.public.pem";
        const fs::path privateDer = directory / "SigilVault.signaturekey.private.der";
        struct stat status {};
        QCOMPARE(::stat(privateDer.c_str(), &status), 0);
        // The mask drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for others.
        QCOMPARE(status.st_mode & 0777, 0600u);

        // The private key's public half, the DER public key and the PEM one
        // are the same key.
        testsupport::RunResult fromPrivate =
            openssl({"pkey", "-inform", "DER", "-in", privateDer.string(), "-pubout", "-outform", "PEM"});
        QCOMPARE(fromPrivate.exitStatus, 0);
        testsupport::RunResult fromPublicDer =
            openssl({"pkey", "-pubin", "-inform", "DER", "-in", publicDer.string(), "-outform", "PEM"});
        QCOMPARE(fromPublicDer.exitStatus, 0);
        // Compared as text, so the exported PEM must also match openssl's header and line breaks,
        // not just hold the same key.
        QCOMPARE(fromPrivate.out, readText(publicPem));
        QCOMPARE(fromPublicDer.out, readText(publicPem));
        testsupport::RunResult curve =
            openssl({"ec", "-inform", "DER", "-in", privateDer.string(), "-noout", "-text"});
        // openssl prints this line when the key names its curve by an identifier; a key with
        // spelled-out curve parameters would fail here.
        QVERIFY(curve.out.find("ASN1 OID: secp256k1") != std::string::npos);

        // A signature made with the key verifies with the exported public key.
        const fs::path document = directory / "document.txt";
        testsupport::writeFile(document, "signed content");
        // For an elliptic curve key, openssl dgst expects the signature in DER form, so signFile's
        // bytes must already have it.
        const std::vector<uint8_t> signature = signer.signFile(document).first;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before openssl reads it.
        std::ofstream(directory / "document.txt.ssig", std::ios::binary)
            .write(reinterpret_cast<const char*>(signature.data()),
                   static_cast<std::streamsize>(signature.size()));
        testsupport::RunResult verified =
            openssl({"dgst", "-sha256", "-verify", publicPem.string(), "-signature",
                     (directory / "document.txt.ssig").string(), document.string()});
        // openssl reports a signature that does not match through a nonzero exit status.
        QCOMPARE(verified.exitStatus, 0);
    }

    void aMissingFolderIsAnErrorNamingTheFile() {
        testsupport::ScratchDir directory;
        Signer signer(Signer::createSignAndVerifyKey().first);
        // The folder "gone" is never created, and the export must fail instead of making it.
        const std::string message = testsupport::messageOf(
            [&] { KeyPairExport::exportKeyPair(signer, directory.path() / "gone", "SigilVault"); });
        QVERIFY2(message.find("SigilVault.signaturekey.public.der") != std::string::npos, message.c_str());
    }

    void pastedHexText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hex");    // the bytes, when accepted
        QTest::addColumn<QString>("error");  // else the message
        // White space around the text is ignored and digits of either case are read. toHex writes
        // lower case, so 0a0B comes back as 0a0b.
        QTest::newRow("spaces and a newline around it") << "  0a0B\n"
                                                        << "0a0b"
                                                        << "";
        // The length is even, so only the digit check can object; "abc" below has valid digits and
        // an odd length, so only the length check can.
        QTest::newRow("not hexadecimal") << "0g"
                                         << ""
                                         << "Non-hexadecimal digit g encountered.";
        QTest::newRow("odd length") << "abc"
                                    << ""
                                    << "Hexadecimal text representing bytes has an odd number of characters.";
    }

    void pastedHexText() {
        QFETCH(QString, text);
        QFETCH(QString, hex);
        QFETCH(QString, error);
        // A row with an error text expects an exception, so it must return before the last
        // comparison, where the same call would throw.
        if (!error.isEmpty()) {
            QCOMPARE(QString::fromStdString(
                         testsupport::messageOf([&] { KeyPairExport::keyFromHexText(text.toStdString()); })),
                     error);
            return;
        }
        QCOMPARE(QString::fromStdString(Util::toHex(KeyPairExport::keyFromHexText(text.toStdString()))), hex);
    }
};

QV_APP_SUITE(KeyPairExportTest)
#include "KeyPairExportTest.moc"
