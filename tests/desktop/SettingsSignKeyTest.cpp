// The signing key in the keyring (in memory here; SecretServiceStoreTest
// runs the same road against the real Secret Service).
#include <QtTest>

#include "SettingsFixture.h"
#include "core/CryptUtil.h"
#include "core/Util.h"
#include "support/TestSupport.h"

using testsupport::messageOf;

namespace {

// Drives the signing key code in Settings against an in-memory keyring whose answers each test
// controls. The fixture's secrets hold the stored items, log each call as operation and account,
// refuse the operations listed in failing, and can answer one add with Duplicate. Settings looks
// the key up with find, keeps the answer in memory, and writes with update when an item exists or
// with add when none does. Each fixture.open() gives a new Settings over the same keyring and
// file, which is how the tests imitate a restart.
const std::vector<uint8_t> kKey = {0x30, 0x74, 0x02, 0x01, 0x01, 0x04, 0x20, 0xaa, 0xbb};
// Eight bytes against the nine of kKey: in Base64 this one ends in one "=", while kKey fills its
// 12 characters without padding. Both forms are thus stored and read.
const std::vector<uint8_t> kOtherKey = {0x30, 0x74, 0x02, 0x01, 0x01, 0x04, 0x20, 0xcc};

}  // namespace

class SettingsSignKeyTest : public QObject {
    Q_OBJECT

private slots:
    void withoutAKeyNothingIsCreated() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        QCOMPARE(settings->getSignKey(), std::nullopt);
        QVERIFY(fixture.secrets.items.empty());
        // Reading costs exactly one find, and an absent key leads to no write.
        QCOMPARE(fixture.secrets.calls,
                 std::vector<std::string>{"find " + std::string(Settings::kSignKeyAccount)});
    }

    void theKeyIsStoredAsBase64AndReadBackExactly() {
        SettingsFixture fixture;
        // An item that already holds another key sends setSignKey() down the update path; with an
        // empty keyring it would call add.
        fixture.secrets.items[Settings::kSignKeyAccount] = CryptUtil::base64Encode(kOtherKey);
        {
            auto settings = fixture.open();
            settings->setSignKey({kKey, 256});
        }
        // Written in place: never removed, so never missing.
        const std::string account = Settings::kSignKeyAccount;
        // The whole log is compared, so an extra remove or add would fail here. The find comes
        // from setSignKey() itself, which has to know what is held before it writes.
        QCOMPARE(fixture.secrets.calls, (std::vector<std::string>{"find " + account, "update " + account}));
        QCOMPARE(fixture.secrets.items[account], CryptUtil::base64Encode(kKey));
        // A new Settings has nothing in memory, so the key compared below must have been decoded
        // from the stored text.
        auto settings = fixture.open();
        settings->internalizeSignKey();
        QCOMPARE(settings->getSignKey(), std::optional(kKey));
    }

    void theSameBytesAreWrittenOnceWhateverTheBitCount() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        settings->setSignKey({kKey, 256});
        // Taken after the first store. The count may not grow by even a find, so the two later
        // calls are answered from memory alone.
        size_t calls = fixture.secrets.calls.size();
        settings->setSignKey({kKey, 256});
        // The item holds nothing but the key bytes in Base64, so a different bit count alone
        // leaves nothing new to write.
        settings->setSignKey({kKey, 384});
        QCOMPARE(fixture.secrets.calls.size(), calls);
    }

    void aLegacyHexKeyMovesIntoTheKeyring() {
        SettingsFixture fixture;
        // The older form is hex text in the preferences file. QSettings keeps keys that have no
        // group under [General].
        fixture.writeFile("[General]\nsignKey=" + Util::toHex(kKey) + "\n");
        {
            auto settings = fixture.open();
            // By the time this read returns, the key must have been added to the keyring and its
            // line taken out of the file, as the checks after the block show.
            QCOMPARE(settings->getSignKey(), std::optional(kKey));
        }
        QCOMPARE(fixture.secrets.items[Settings::kSignKeyAccount], CryptUtil::base64Encode(kKey));
        // Searches for the name and not the value, so a line left as an empty "signKey=" would
        // fail too.
        QVERIFY2(fixture.fileText().find("signKey") == std::string::npos, fixture.fileText().c_str());
        auto settings = fixture.open();
        // The file no longer has the key, so this answer can only come from the keyring.
        QCOMPARE(settings->getSignKey(), std::optional(kKey));
    }

    void aLegacyKeyStaysWhenTheKeyringRefusesIt() {
        SettingsFixture fixture;
        // Only add is refused. The find still works and reports no item, so the move starts and
        // fails at its write.
        fixture.secrets.failing = {"add"};
        fixture.writeFile("[General]\nsignKey=" + Util::toHex(kKey) + "\n");
        auto settings = fixture.open();
        // Not loaded while the keyring refuses it: every access asks again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(
                messageOf([&] { settings->getSignKey(); }).starts_with("Cannot add signing key to keychain"));
            // The line may leave the file only after the keyring has taken the key. In the other
            // order a refused add would destroy the only copy.
            QVERIFY(fixture.fileText().find("signKey=" + Util::toHex(kKey)) != std::string::npos);
        }
        fixture.secrets.failing.clear();
        // The same Settings object recovers without being reopened, because the failed attempts
        // left nothing in its memory.
        QCOMPARE(settings->getSignKey(), std::optional(kKey));
        QCOMPARE(fixture.secrets.items[Settings::kSignKeyAccount], CryptUtil::base64Encode(kKey));
    }

    void keyTextThatIsNotCanonicalBase64IsAnEmptyKey_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not base64") << "not base64!";
        // Correct Base64 with one trailing newline, which a lenient decoder would skip.
        QTest::newRow("line break") << (QString::fromStdString(CryptUtil::base64Encode(kKey)) + "\n");
        // Three characters, where padded Base64 comes in groups of four.
        QTest::newRow("missing padding") << "YWI";
        // The length is right, but "-" and "_" stand where the standard alphabet has "+" and "/".
        QTest::newRow("url alphabet") << "-_-_";
    }

    void keyTextThatIsNotCanonicalBase64IsAnEmptyKey() {
        QFETCH(QString, stored);
        SettingsFixture fixture;
        fixture.secrets.items[Settings::kSignKeyAccount] = stored.toStdString();
        auto settings = fixture.open();
        // An empty key and not nullopt: an item is there but cannot be used, which callers must be
        // able to tell from having no key at all.
        QCOMPARE(settings->getSignKey(), std::optional(std::vector<uint8_t>{}));
    }

    void aLockedKeyringIsAnErrorEveryTimeNeverAMissingKey() {
        SettingsFixture fixture;
        fixture.secrets.items[Settings::kSignKeyAccount] = CryptUtil::base64Encode(kKey);
        fixture.secrets.failing = {"find"};
        auto settings = fixture.open();
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Were the failure taken for a missing key, the second attempt would return nullopt,
            // and a caller might create a new key over the stored one.
            QCOMPARE(messageOf([&] { settings->getSignKey(); }),
                     std::string("Cannot access keychain to retrieve signing key."));
        }
        // Setting a key needs the keyring's answer first: nothing replaced.
        QCOMPARE(messageOf([&] {
                     // The message is the one for reading, which shows that the call stops at its
                     // find and never gets as far as a write.
                     settings->setSignKey({kOtherKey, 256});
                 }),
                 std::string("Cannot access keychain to retrieve signing key."));
        QCOMPARE(fixture.secrets.items[Settings::kSignKeyAccount], CryptUtil::base64Encode(kKey));
        // Once the keyring answers, the key is there.
        fixture.secrets.failing.clear();
        QCOMPARE(settings->getSignKey(), std::optional(kKey));
    }

    void failuresWhileStoringNameTheirStepAndKeepTheStoredKey_data() {
        // keyStored puts kOtherKey into the keyring beforehand, failing names the refused
        // operations, duplicate makes the next add answer Duplicate, and message is the complete
        // text expected.
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<bool>("duplicate");
        QTest::addColumn<QString>("message");
        // An import while the keyring refuses writes: the key it held stays.
        QTest::newRow("update of the stored key")
            << true << QStringList{"update"} << false << "Cannot update signing key in keychain.";
        // Gives the same message as the row above: with a key held, the update is what fails and
        // is reported, whether or not an add would work.
        QTest::newRow("update and add refused")
            << true << QStringList{"update", "add"} << false << "Cannot update signing key in keychain.";
        // Status, error and reason in this text come from the keyring's answer and are passed on
        // in the message.
        QTest::newRow("add of a first key")
            << false << QStringList{"add"} << false
            << "Cannot add signing key to keychain, status: 7, error: The keyring said no, reason: add";
        // The find reports nothing, the add answers Duplicate, and the update that follows is
        // refused, so the message names the update.
        QTest::newRow("update after a duplicate")
            << false << QStringList{"update"} << true << "Cannot update signing key in keychain.";
    }

    // A key the keyring did not store is not kept: what is signed with
    // must be what a later start reads back. And a failed store never costs
    // the key the keyring held.
    void failuresWhileStoringNameTheirStepAndKeepTheStoredKey() {
        QFETCH(bool, keyStored);
        QFETCH(QStringList, failing);
        QFETCH(bool, duplicate);
        QFETCH(QString, message);
        SettingsFixture fixture;
        const std::string account = Settings::kSignKeyAccount;
        if (keyStored) fixture.secrets.items[account] = CryptUtil::base64Encode(kOtherKey);
        auto settings = fixture.open();
        // Reads before the failures are switched on. Settings now has the old answer in memory,
        // and the failed store must make it forget that.
        QCOMPARE(settings->getSignKey(), keyStored ? std::optional(kOtherKey) : std::nullopt);
        for (const QString& operation : failing) fixture.secrets.failing.push_back(operation.toStdString());
        fixture.secrets.duplicateOnNextAdd = duplicate;
        bool notStored = false;
        try {
            settings->setSignKey({kKey, 256});
        } catch (const SignKeyNotStoredException& error) {
            notStored = true;
            QCOMPARE(QString(error.what()), message);
        }
        QVERIFY(notStored);
        if (keyStored) QCOMPARE(fixture.secrets.items[account], CryptUtil::base64Encode(kOtherKey));

        fixture.secrets.failing.clear();
        // Marks the end of the log so far, so that only the calls made by the next read are
        // compared.
        const size_t calls = fixture.secrets.calls.size();
        const std::optional<std::vector<uint8_t>> key = settings->getSignKey();
        // Exactly one find: after a failed store the memory is empty and the keyring is asked
        // again. No call at all would mean an answer from memory.
        QCOMPARE(std::vector<std::string>(fixture.secrets.calls.begin() + calls, fixture.secrets.calls.end()),
                 std::vector<std::string>{"find " + account});
        // The cache answers what the keyring holds, never the key that was
        // not stored.
        const auto held = fixture.secrets.items.find(account);
        // The expected key is worked out from the item itself: no item gives nullopt, text that
        // does not decode gives an empty key, and anything else gives its bytes. This covers the
        // duplicate row too, whatever item is there by then.
        QCOMPARE(key,
                 held == fixture.secrets.items.end()
                     ? std::nullopt
                     : std::optional(
                           CryptUtil::base64DecodeStrict(held->second).value_or(std::vector<uint8_t>{})));
        QVERIFY(key != std::optional(kKey));
        if (keyStored) QCOMPARE(key, std::optional(kOtherKey));
    }

    void anItemThatAppearsMeanwhileIsUpdated() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        // The find reports no item, so add is tried and answers Duplicate. Settings must then turn
        // to update and not give up, or kKey would not be in the keyring below.
        fixture.secrets.duplicateOnNextAdd = true;
        settings->setSignKey({kKey, 256});
        QCOMPARE(fixture.secrets.items[Settings::kSignKeyAccount], CryptUtil::base64Encode(kKey));
    }
};

QTEST_GUILESS_MAIN(SettingsSignKeyTest)
#include "SettingsSignKeyTest.moc"
