// The publisher's update manifest: read strictly, and only once signed.
#include <QtTest>

#include "SignedRelease.h"
#include "core/Util.h"
#include "desktop/UpdateManifest.h"
#include "signing/PublisherKey.h"
#include "support/TestSupport.h"

using testsupport::messageOf;

namespace {

// The iterator pair picks the vector's range constructor, so each character becomes one byte and
// an empty text gives an empty vector.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Built on the first call and then shared by the tests, because its constructor runs openssl,
// dpkg-deb and the release script. The tests only read it; one that changed it would affect those
// after it.
const SignedRelease& release() {
    static const SignedRelease instance;
    return instance;
}

}  // namespace

class UpdateManifestTest : public QObject {
    Q_OBJECT

private slots:
    // Takes the files the release script published through verified() and compares each member
    // with the package itself, so the script and the reader are held to the same format.
    void theReleaseStepsManifestReadsBackAsWritten() {
        const std::string text = release().files.at("Sigilvault.manifest");
        const PublisherKey publisher = PublisherKey::fromText(release().publisherKey);
        const UpdateManifest manifest = UpdateManifest::verified(
            bytes(text), bytes(release().files.at("Sigilvault.manifest.sig")), publisher);
        QCOMPARE(manifest.version, std::string(SignedRelease::kVersion));
        QCOMPARE(manifest.package, std::string("Sigilvault.deb"));
        QCOMPARE(manifest.size, uint64_t(release().package.size()));
        QCOMPARE(manifest.sha256, testsupport::sha256HexOf(release().package));
        // About 30 days from now, to the second as written.
        const int64_t days = (manifest.expires - std::time(nullptr)) / 86400;
        // The expiry was set a moment ago. Within the same second the division gives 30; one
        // second later 30 * 86400 - 1 seconds remain, which rounds down to 29.
        QVERIFY2(days == 29 || days == 30, std::to_string(days).c_str());
        QCOMPARE(SignedRelease::utc(manifest.expires), manifest.expiresText);
        manifest.checkPackage(bytes(release().package));

        // A signature over other bytes, however alike, is no signature.
        const std::string spaced = text.substr(0, text.size() - 2) + " }\n";
        // For a text ending in "}\n" the copy gains one space before the brace and still means the
        // same JSON. Its refusal shows that the signature covers the exact bytes, not the members
        // read from them.
        QCOMPARE(
            messageOf([&] {
                UpdateManifest::verified(bytes(spaced), bytes(release().files.at("Sigilvault.manifest.sig")),
                                         publisher);
            }),
            std::string("The update server's manifest does not carry a valid signature of its publisher, "
                        "so no update is offered."));
    }

    void malformedManifestsAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // A well-formed text to start from: most rows spoil one member of it, so the message can
        // only come from that member.
        const QString good = QString::fromStdString(release().manifest({}));
        // Swaps the value of one member, be it a quoted string or digits. The new value goes in as
        // it stands, so a row that wants a JSON string brings its own quotes, and "-1" arrives as
        // a bare number. The replacement works on a copy, which leaves the good text for the next
        // row.
        auto with = [&good](const QString& member, const QString& value) {
            QString text = good;
            const QRegularExpression pattern("\"" + member + "\":(\"[^\"]*\"|[0-9]+)");
            return text.replace(pattern, "\"" + member + "\":" + value);
        };
        auto malformed = [](const QString& problem) {
            return "The update manifest is malformed: " + problem + ".";
        };
        QTest::newRow("not JSON") << "version: 9" << malformed("it is not JSON");
        QTest::newRow("an array") << "[]" << malformed("it is not a JSON object");
        // 600 brackets pass the limit of 512. The text is an array too, so the depth has to be
        // noticed before the kind of value is.
        QTest::newRow("too deep") << QString(600, '[') + QString(600, ']')
                                  << "The update manifest is nested more than 512 levels deep.";
        // The comma goes with the member, or the rest would fail as JSON before the missing member
        // is noticed.
        QTest::newRow("format missing")
            << QString(good).replace(QRegularExpression("\"format\":\"[^\"]*\","), "")
            << malformed("member \"format\" is missing");
        QTest::newRow("version a number")
            << with("version", "9") << malformed("member \"version\" is not a string");
        QTest::newRow("version empty") << with("version", "\"\"") << malformed("member \"version\" is empty");
        QTest::newRow("package empty") << with("package", "\"\"") << malformed("member \"package\" is empty");
        const QString size = malformed("member \"size\" is not an unsigned integer");
        QTest::newRow("size negative") << with("size", "-1") << size;
        QTest::newRow("size a string") << with("size", "\"12\"") << size;
        const QString hash = malformed("member \"sha256\" is not 64 lower-case hex digits");
        QTest::newRow("hash upper-case") << with("sha256", "\"" + QString(64, 'A') + "\"") << hash;
        QTest::newRow("hash short") << with("sha256", "\"" + QString(63, 'a') + "\"") << hash;
        const QString shape = malformed("member \"expires\" is not a time of the form YYYY-MM-DDTHH:MM:SSZ");
        QTest::newRow("expiry without zone") << with("expires", "\"2030-01-01T00:00:00\"") << shape;
        QTest::newRow("expiry in local time") << with("expires", "\"2030-01-01T00:00:00+02:00\"") << shape;
        QTest::newRow("expiry a date alone") << with("expires", "\"2030-01-01\"") << shape;
        // The same instant as 2030-01-01T00:00:00Z, but a number: the type is checked before the
        // form.
        QTest::newRow("expiry seconds since 1970")
            << with("expires", "1893456000") << malformed("member \"expires\" is not a string");
        // These two have the right form, so only a check against the calendar and the clock
        // refuses them.
        const QString unreal = malformed("member \"expires\" names no real date and time");
        QTest::newRow("February 30") << with("expires", "\"2030-02-30T00:00:00Z\"") << unreal;
        QTest::newRow("hour 24") << with("expires", "\"2030-01-01T24:00:00Z\"") << unreal;
    }

    void malformedManifestsAreRefused() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // Uses parse(), which takes no signature, so the message concerns the text alone.
        QCOMPARE(QString::fromStdString(messageOf([&] { UpdateManifest::parse(bytes(text.toStdString())); })),
                 message);
    }

    void aManifestCountsUntilItsExpiry() {
        SignedRelease::Members members;
        members.expires = "2030-01-01T00:00:00Z";
        const UpdateManifest manifest = UpdateManifest::parse(bytes(release().manifest(members)));
        // 60 years of 365 days and 15 leap days are 21915 days, times 86400 seconds.
        QCOMPARE(manifest.expires, int64_t(1893456000));
        // The last second that counts. At the expiry itself, one second later, the offer is
        // refused, so the bound is exclusive.
        manifest.checkOffer(SignedRelease::kVersion, "Sigilvault.deb", 1893456000 - 1);
        QCOMPARE(
            messageOf([&] { manifest.checkOffer(SignedRelease::kVersion, "Sigilvault.deb", 1893456000); }),
            std::string("The update server's signed manifest for version QVSigilvault/9.0.0/1 expired on "
                        "2030-01-01T00:00:00Z, so no update is offered."));
    }
};

QTEST_GUILESS_MAIN(UpdateManifestTest)
#include "UpdateManifestTest.moc"
