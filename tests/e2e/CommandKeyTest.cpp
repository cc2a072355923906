// quorvantis key and signing: a key made at the terminal signs while
// sealing, and OpenSSL checks the signatures with the exported public key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "E2EFixture.h"
#include "core/CryptUtil.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"

namespace {

namespace fs = std::filesystem;
using CommandKeyTest = E2EFixture;

// The mask drops the file type from st_mode and leaves the nine permission bits. When stat fails
// the result is 0, since the structure starts zeroed, and the failure is already recorded.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// Takes the first JSON record of a run made with --json. No record or no such field gives an empty
// string, so two failed runs would compare equal; a caller must check the exit status or the
// length before it relies on a match.
std::string fingerprintOf(const testsupport::RunResult& run) {
    const std::vector<nlohmann::json> records = jsonLines(run.out);
    return records.empty() ? "" : records[0].value("fingerprint", "");
}

// Goes through the whole life of a key: create it, sign while sealing, export it, then check the
// signatures twice, with OpenSSL and with the verify command.
TEST_F(CommandKeyTest, AKeyCreatedHereSignsWhileSealingAndOpensslChecksTheSignatures) {
    const auto created = quorvantis({"key", "create", "--json"});
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    EXPECT_EQ(jsonLines(created.out).at(0)["store"], "file");
    const fs::path store = work / "data/quorvantis/keyring.json";
    EXPECT_EQ(modeOf(store), 0600u);
    // The directory is closed to others as well, not just the key file in it.
    EXPECT_EQ(modeOf(store.parent_path()), 0700u);

    testsupport::writeFile(vault() / "contract.txt", "signed and sealed");
    testsupport::writeFile(vault() / "annex/terms.txt", "terms");
    // With --wait the command ends with 0 only when the seals are complete, so the checks below
    // need no polling.
    const auto sealed =
        quorvantis({"seal", "--sign", "--wait", "--interval", "0.2", "--quiet", vault().string()});
    ASSERT_EQ(sealed.exitStatus, 0) << sealed.err;

    const fs::path keys = work / "keys";
    const auto exported = quorvantis({"key", "export", keys.string()});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    EXPECT_EQ(modeOf(keys / "SigilVault.signaturekey.private.der"), 0600u);
    // One file lies at the top and one in a subfolder, so signing is checked below the top level
    // too.
    for (const char* file : {"contract.txt", "annex/terms.txt"}) {
        SCOPED_TRACE(file);
        const fs::path signature = CompanionFiles::signatureFileOf(vault() / file);
        ASSERT_TRUE(fs::exists(signature));
        // OpenSSL hashes the file itself and needs just the exported public key, so this check
        // does not depend on the program's own verification code.
        const auto checked = testsupport::runProgram(
            "/usr/bin/openssl",
            {"dgst", "-sha256", "-verify", (keys / "SigilVault.signaturekey.public.pem").string(),
             "-signature", signature.string(), (vault() / file).string()});
        EXPECT_EQ(checked.exitStatus, 0) << checked.err;
        EXPECT_EQ(checked.out, "Verified OK\n");
    }

    EXPECT_EQ(quorvantis({"verify", "--signed", "contract.txt", "annex/terms.txt"}, vault()).exitStatus, 0);
    // Another file's signature beside a file: the seal holds, the signature does not.
    fs::copy_file(CompanionFiles::signatureFileOf(vault() / "annex/terms.txt"),
                  CompanionFiles::signatureFileOf(vault() / "contract.txt"),
                  fs::copy_options::overwrite_existing);
    // contract.txt and its seal are unchanged and only the signature beside it is wrong, so the
    // verdict must name the signature.
    const auto forged = quorvantis({"verify", "--signed", "--json", "contract.txt"}, vault());
    EXPECT_EQ(forged.exitStatus, 1);
    EXPECT_EQ(jsonLines(forged.out).at(0)["verdict"], "signature");
    // Without --signed the seal alone decides.
    EXPECT_EQ(quorvantis({"verify", "contract.txt"}, vault()).exitStatus, 0);
}

// Follows one key by its fingerprint through a refused create, a replacement and an import that
// brings it back.
TEST_F(CommandKeyTest, AKeyIsReplacedOnlyWhenAskedAndAnExportedOneImportsBack) {
    const auto none = quorvantis({"key", "show"});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.err.find("You have no signing key yet"), std::string::npos) << none.err;
    // Asking for signatures without a key is an error with status 1, not a sealing run that leaves
    // the signatures out.
    EXPECT_EQ(quorvantis({"seal", "--sign", vault().string()}).exitStatus, 1);

    ASSERT_EQ(quorvantis({"key", "create"}).exitStatus, 0);
    const std::string first = fingerprintOf(quorvantis({"key", "show", "--json"}));
    // A fingerprint is 64 characters long. Checking this first rules out the empty string, which
    // would make the comparisons below pass without a key.
    ASSERT_EQ(first.size(), 64u);
    // The export must come before the replacement below, as it is the copy the first key is
    // restored from.
    ASSERT_EQ(quorvantis({"key", "export", (work / "first").string()}).exitStatus, 0);

    const auto again = quorvantis({"key", "create"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("give --replace"), std::string::npos) << again.err;
    EXPECT_EQ(fingerprintOf(quorvantis({"key", "show", "--json"})), first);

    ASSERT_EQ(quorvantis({"key", "create", "--replace"}).exitStatus, 0);
    EXPECT_NE(fingerprintOf(quorvantis({"key", "show", "--json"})), first);

    const std::string exported = (work / "first/SigilVault.signaturekey.private.der").string();
    // The store now holds the second key and the file holds the first, so this import would
    // overwrite a different key and must be refused.
    EXPECT_EQ(quorvantis({"key", "import", exported}).exitStatus, 1) << "replaced without --replace";
    ASSERT_EQ(quorvantis({"key", "import", "--replace", exported}).exitStatus, 0);
    EXPECT_EQ(fingerprintOf(quorvantis({"key", "show", "--json"})), first);
    // The same key again needs no --replace; its hex text is a key too.
    const std::string hex = Util::toHex(Util::readFileAsBinary(exported));
    // The line break at the end is what a text file usually has; the import has to accept the hex
    // text with it.
    testsupport::writeFile(work / "key.hex", hex + "\n");
    EXPECT_EQ(quorvantis({"key", "import", (work / "key.hex").string()}).exitStatus, 0);

    testsupport::writeFile(work / "junk.der", "no key at all");
    // --replace is given so that the refusal can come only from the content, not from the key
    // already in the store.
    const auto junk = quorvantis({"key", "import", "--replace", (work / "junk.der").string()});
    EXPECT_EQ(junk.exitStatus, 1);
    EXPECT_EQ(fingerprintOf(quorvantis({"key", "show", "--json"})), first) << "a bad import replaced the key";
}

TEST_F(CommandKeyTest, AKeyFileOthersMayReadIsRefused) {
    ASSERT_EQ(quorvantis({"key", "create"}).exitStatus, 0);
    const fs::path store = work / "data/quorvantis/keyring.json";
    // Mode 0644 lets the group and all others read the file, where the key's own 0600 lets only
    // the owner.
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    const auto shown = quorvantis({"key", "show"});
    EXPECT_EQ(shown.exitStatus, 1);
    EXPECT_NE(shown.err.find("may be read by others"), std::string::npos) << shown.err;
    // Not taken for "no key": nothing may be created over it.
    EXPECT_EQ(quorvantis({"key", "create", "--replace"}).exitStatus, 1);
}

// The desktop's item of the signing key.
const char* const kAccount = "com.quorvantis.vellumstamp.apps-c.SigilvaultApp.signKey";

// Under tests/desktop/with-secret-service.sh (a private D-Bus session with
// an unlocked gnome-keyring); skipped elsewhere.
class CommandKeySecretServiceTest : public E2EFixture {
protected:
    // GTEST_SKIP returns from here, so neither the clearing below nor the test body runs without
    // the unlocked keyring. Both variables are checked for null before a string is built from
    // them, which would be undefined behaviour.
    void SetUp() override {
        const char* keyring = std::getenv("QV_TEST_KEYRING");
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (keyring == nullptr || std::string(keyring) != "unlocked" || bus == nullptr)
            GTEST_SKIP() << "runs under tests/desktop/with-secret-service.sh";
        bus_ = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus;
        // The session's keyring is shared by the tests: each starts without a key.
        testsupport::runProgram("/usr/bin/secret-tool", {"clear", "account", kAccount}, "", {}, {bus_});
    }
    // Runs the command with the session bus in its environment. A test adds
    // QUORVANTIS_KEY_STORE=file through extra to direct a single call to the key file instead.
    testsupport::RunResult keyring(const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {bus_};
        env.insert(env.end(), extra.begin(), extra.end());
        return quorvantis(args, {}, env);
    }
    std::string bus_;
};

TEST_F(CommandKeySecretServiceTest, TheKeyIsTheDesktopsItemInTheSecretService) {
    const auto created = keyring({"key", "create", "--json"});
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    EXPECT_EQ(jsonLines(created.out).at(0)["store"], "secret-service");
    EXPECT_FALSE(fs::exists(work / "data/quorvantis/keyring.json"));

    ASSERT_EQ(keyring({"key", "export", (work / "keys").string()}).exitStatus, 0);
    // secret-tool reads the item without the program's help, so account name and encoding are
    // checked as another application would see them.
    const auto item = testsupport::runProgram(
        "/usr/bin/secret-tool",
        {"lookup", "account", "com.quorvantis.vellumstamp.apps-c.SigilvaultApp.signKey"}, "", {}, {bus_});
    ASSERT_EQ(item.exitStatus, 0) << item.err;
    // The desktop's form: base64 of the private key's DER.
    EXPECT_EQ(CryptUtil::base64DecodeStrict(item.out),
              Util::readFileAsBinary(work / "keys/SigilVault.signaturekey.private.der"));
}

TEST_F(CommandKeySecretServiceTest, AKeyKeptInTheFileMovesIntoTheSecretService) {
    const auto inFile = keyring({"key", "create", "--json"}, {"QUORVANTIS_KEY_STORE=file"});
    ASSERT_EQ(inFile.exitStatus, 0) << inFile.err;
    const std::string fingerprint = fingerprintOf(inFile);
    // Without the file setting the same command finds the key in the file and moves it, even
    // though it was only asked to show it.
    const auto moved = keyring({"key", "show", "--json"});
    ASSERT_EQ(moved.exitStatus, 0) << moved.err;
    EXPECT_EQ(fingerprintOf(moved), fingerprint);
    EXPECT_NE(moved.err.find("Moved your signing key"), std::string::npos) << moved.err;
    // Directed to the file again, the command must find no key: the key was moved, not copied.
    const auto left = keyring({"key", "show"}, {"QUORVANTIS_KEY_STORE=file"});
    EXPECT_EQ(left.exitStatus, 1) << "the file still holds the key";
    // Asks once more because the run that moved the key could have printed it from the file; this
    // one has only the secret service to read.
    EXPECT_EQ(fingerprintOf(keyring({"key", "show", "--json"})), fingerprint);
}

}  // namespace
