// The keyring store against the real Secret Service (gnome-keyring), run by
// with-secret-service.sh in a private session. Another process, secret-tool,
// reads back what is stored.
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>

#include "FakeWatcher.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "desktop/Settings.h"
#include "keystore/SecretServiceStore.h"
#include "support/TestSupport.h"
#include "support/desktop/DesktopFakes.h"

namespace {

// Stores secrets through SecretServiceStore, alone and beneath Settings, and reads them back with
// secret-tool, so that a value counts as stored only when a second process sees it. App joins a
// Settings to a real store, and a fresh App stands for a restart with nothing in memory. QtTest
// runs the slots in the order they are declared, and that order matters here: the first slot forks
// before any connection to the service exists, and the last one locks the keyring that the others
// write to. All slots share one keyring, so what one leaves behind is there for the next.
const std::vector<uint8_t> kKey = {0x30, 0x74, 0x02, 0x01, 0x01, 0x04, 0x20, 0xaa, 0xbb};
const std::vector<uint8_t> kOtherKey = {0x30, 0x74, 0x02, 0x01, 0x01, 0x04, 0x20, 0xcc};

// The -1 marks a program that did not start, timed out or crashed. Exit codes are not negative, so
// it cannot be taken for one.
struct ToolResult {
    int status = -1;
    QString out;
};

// Blocks until the program ends, for at most 30 seconds. A program that cannot be started takes
// the same path as one that hangs and gives status -1 with empty output.
ToolResult tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to be gone, as a QProcess should not be destroyed while its
        // program is still running.
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

/// The secret under `account` as another program sees it.
ToolResult lookup(const char* account) { return tool("secret-tool", {"lookup", "account", account}); }

// secret-tool heads each item it finds with a line such as "[/12]", so lines starting with "[/"
// are counted. Without the multiline option ^ would match at the start of the whole output only,
// and two items would count as one.
int itemsUnder(const char* account) {
    QString out = tool("secret-tool", {"search", "--all", "account", account}).out;
    return static_cast<int>(out.count(QRegularExpression("^\\[/", QRegularExpression::MultilineOption)));
}

// Members are destroyed in reverse order, so settings goes first, while the store and the log it
// was built with still exist.
struct App {
    App() {
        settings = std::make_unique<Settings>(std::make_unique<MemoryPreferences>(), store,
                                              std::make_unique<FakeWatcher>(watch));
    }
    SecretServiceStore store;
    FakeWatcher::Log watch;
    std::unique_ptr<Settings> settings;
};

}  // namespace

class SecretServiceStoreTest : public QObject {
    Q_OBJECT

private slots:
    // First, before this process has talked to the Secret Service.
    void withoutASessionBusEveryCallFailsAtOnce() {
        // The bad bus address is set in a child process only, so this process keeps its
        // environment and can still reach the real service in the later slots.
        pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
            SecretServiceStore store;
            // Both a read and a write have to report Failure. NotFound would not do: it would make
            // an unreachable service look like an empty keyring.
            bool failed = store.find("any").status == SecretStore::Status::Failure &&
                          store.add("any", "label", "data").status == SecretStore::Status::Failure;
            // The result travels as the exit code, since a QVERIFY in the child would not reach
            // the parent's test log. _exit also skips the exit handlers and buffered output copied
            // from the parent.
            _exit(failed ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // Checked before the exit status, which means nothing for a child ended by a signal.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void theFourOperationsAnswerLikeAKeychain() {
        SecretServiceStore store;
        using S = SecretStore::Status;
        QCOMPARE(store.find("probe").status, S::NotFound);
        // An update of a missing account must not create it; the add below would otherwise answer
        // Duplicate.
        QCOMPARE(store.update("probe", "x").status, S::NotFound);
        QCOMPARE(store.remove("probe").status, S::NotFound);
        QCOMPARE(store.add("probe", "Probe", "first").status, S::Success);
        QCOMPARE(store.add("probe", "Probe", "second").status, S::Duplicate);
        // Still "first": the refused add left the value alone.
        QCOMPARE(store.find("probe").data, std::string("first"));
        QCOMPARE(store.update("probe", "third").status, S::Success);
        QCOMPARE(lookup("probe").out, QString("third"));
        // One item shows that update replaced the secret in place and did not add a second item
        // beside it.
        QCOMPARE(itemsUnder("probe"), 1);
        QCOMPARE(store.remove("probe").status, S::Success);
        QCOMPARE(store.find("probe").status, S::NotFound);
        QVERIFY(lookup("probe").status != 0);
    }

    void theSigningKeyIsStoredReadBackReplacedAndRemoved() {
        {
            App app;
            // Needs a keyring without a signing key, so no earlier slot may leave one behind.
            QCOMPARE(app.settings->getSignKey(), std::nullopt);
            app.settings->setSignKey({kKey, 256});
        }
        QCOMPARE(lookup(Settings::kSignKeyAccount).out,
                 QString::fromStdString(CryptUtil::base64Encode(kKey)));
        {
            App app;  // a new start reads it from the keyring
            QCOMPARE(app.settings->getSignKey(), std::optional(kKey));
            app.settings->setSignKey({kOtherKey, 256});
        }
        QCOMPARE(lookup(Settings::kSignKeyAccount).out,
                 QString::fromStdString(CryptUtil::base64Encode(kOtherKey)));
        QCOMPARE(itemsUnder(Settings::kSignKeyAccount), 1);

        App app;
        app.settings->setAPIKeyAndCred("key", "service credential");
        QCOMPARE(lookup(Settings::kCredentialAccount).out, QString("service credential"));
        // Removed directly in the store, so no credential is left for later slots. The signing key
        // does stay.
        QCOMPARE(app.store.remove(Settings::kCredentialAccount).status, SecretStore::Status::Success);
        QVERIFY(lookup(Settings::kCredentialAccount).status != 0);
    }

    // Only under with-secret-service.sh --without-login-keyring: a Secret
    // Service with no keyring to store in. No key is stored, and none kept.
    void withoutALoginKeyringNoKeyIsStoredOrKept() {
        if (qgetenv("QV_TEST_KEYRING") != "without-login")
            QSKIP("needs a Secret Service without a login keyring");
        App app;
        QCOMPARE(app.settings->getSignKey(), std::nullopt);
        // Without this flag the test would also pass if setSignKey() returned without throwing.
        bool notStored = false;
        try {
            app.settings->setSignKey({kKey, 256});
        } catch (const SignKeyNotStoredException& error) {
            notStored = true;
            // Only the beginning is compared, because the status and what follows it depend on the
            // service.
            QVERIFY2(std::string(error.what()).starts_with("Cannot add signing key to keychain, status: "),
                     error.what());
        }
        QVERIFY(notStored);
        QVERIFY(lookup(Settings::kSignKeyAccount).status != 0);
        // The keyring is asked again, and it holds no key: the refused one
        // is not answered from memory.
        QCOMPARE(app.settings->getSignKey(), std::nullopt);
        QCOMPARE(itemsUnder(Settings::kSignKeyAccount), 0);
    }

    // Last: the keyring stays locked afterwards.
    void aLockedKeyringIsAnErrorAndNoKeyIsReplaced() {
        {
            App app;
            // Stored while the keyring is still open, and by an App that is gone before the lock,
            // so the later reads cannot be answered from its memory.
            app.settings->setSignKey({kKey, 256});
        }
        // --print-reply makes dbus-send wait for the answer, so the lock call has been handled
        // before the test goes on.
        ToolResult locked =
            tool("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                               "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                               "array:objpath:/org/freedesktop/secrets/aliases/default"});
        QCOMPARE(locked.status, 0);

        App app;
        // The second round shows that the first failure is not remembered as "there is no key".
        for (int attempt = 0; attempt < 2; ++attempt) {
            QCOMPARE(testsupport::messageOf([&] { app.settings->getSignKey(); }),
                     std::string("Cannot access keychain to retrieve signing key."));
        }
        QVERIFY_THROWS_EXCEPTION(ProcessingException, app.settings->setSignKey({kOtherKey, 256}));
        // The item is still found by its attributes while locked, so it can be counted although
        // its secret cannot be read.
        QCOMPARE(itemsUnder(Settings::kSignKeyAccount), 1);
        QCOMPARE(app.store.add(Settings::kSignKeyAccount, "label", "x").status,
                 SecretStore::Status::Duplicate);
    }
};

QTEST_GUILESS_MAIN(SecretServiceStoreTest)
#include "SecretServiceStoreTest.moc"
