/*
 * Drives Downloader against local servers: plain and redirected downloads, refused answers, the
 * size limit, cancelling, and a redirect from https to http. Replies are queued before the
 * download, and the recorded requests then show what was really fetched, or that nothing was.
 * Limits and a cancel stay with the Downloader object, so tests rely on the fixture giving each of
 * them a new one. The https case makes its own certificate with the openssl program, which must be
 * installed at /usr/bin/openssl.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "client/Downloader.h"
#include "core/ProcessingException.h"
#include "support/FakeSealService.h"
#include "support/HostileService.h"
#include "support/OutputCapture.h"
#include "support/SilentUI.h"
#include "support/TestSupport.h"

using testsupport::FakeSealService;
using testsupport::messageOf;
using testsupport::OutputCapture;
using testsupport::Reply;
using testsupport::ScratchDir;
using testsupport::SilentUI;

namespace {

// Built from the byte range, so zero bytes survive and packages compare in full.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class DownloaderTest : public ::testing::Test {
protected:
    FakeSealService server;
    SilentUI ui{"01abc"};
    Downloader downloader{false, ui};
};

TEST_F(DownloaderTest, ReturnsTheBodyOfAPlainGet) {
    // The literal is split after \x7f because the E of "ELF" is a hex digit and would be read into
    // the escape. The length 14 is given since the data has a zero byte in the middle: 1 + 3 + 3 +
    // 7 bytes.
    const std::string package(
        "\x7f"
        "ELF\0\x01\xff binary",
        14);
    server.enqueue(Reply{200, package, ""});

    EXPECT_EQ(text(downloader.download(server.url("/downloads/sigilvault/Sigilvault.version"))), package);
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/downloads/sigilvault/Sigilvault.version");
    EXPECT_EQ(request.userAgent, "test.client-01abc");
    // Downloads must go out without the key header that API calls carry.
    EXPECT_EQ(request.headerCount("X-ApiKey"), 0u);
}

// The first answer has a body of its own. If it were kept, the package would begin with the text
// of the redirect.
TEST_F(DownloaderTest, RedirectIsFollowedAndOnlyTheFinalBodyKept) {
    FakeSealService mirror;
    mirror.enqueue(Reply{200, "final", ""});
    server.enqueue(Reply{302, "the redirect's own body", mirror.url("/pkg")});

    EXPECT_EQ(text(downloader.download(server.url("/pkg"))), "final");
    EXPECT_EQ(mirror.requests().at(0).method, "GET");
}

// 304 has its own message here instead of counting as a redirect without a destination. A file:
// address is refused, so a server cannot make the client read a local file.
TEST_F(DownloaderTest, FailingAnswers) {
    const std::vector<std::pair<Reply, std::string>> cases = {
        {Reply{304, "", ""},
         "Unexpected 'not modified' response since no if-modified-since header was provided."},
        {Reply{404, "not here", ""}, "Unexpected update server response code 404."},
        {Reply{201, "", ""}, "Unexpected update server response code 201."},
        {Reply{500, "", ""}, "Unexpected update server response code 500."},
        {Reply{302, "", ""}, "Cannot retrieve redirection destination."},
        {Reply{301, "", "file:///etc/passwd"},
         "The update server redirected to an unsupported address file:///etc/passwd ."},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(message);
        server.enqueue(reply);
        EXPECT_EQ(messageOf([&] { downloader.download(server.url("/pkg")); }), message);
    }
}

TEST_F(DownloaderTest, EndlessRedirectsEndAfterTen) {
    server.setFallback([](const testsupport::RecordedRequest&) { return Reply{302, "", "/again"}; });
    EXPECT_EQ(messageOf([&] { downloader.download(server.url("/pkg")); }),
              "Too many redirects: the update server redirected more than 10 times.");
    EXPECT_EQ(server.requests().size(), 11u);  // the request and 10 redirects
}

// The limit itself is still allowed: 1000 bytes pass and 1001 fail. The limits stay set for both
// downloads.
TEST_F(DownloaderTest, BodyPastTheLimitEndsTheDownload) {
    TransferLimits limits;
    limits.maxBodyBytes = 1000;
    downloader.setLimits(limits);
    server.enqueue(Reply{200, std::string(1000, 'x'), ""});
    EXPECT_EQ(downloader.download(server.url("/pkg")).size(), 1000u);

    server.enqueue(Reply{200, std::string(1001, 'x'), ""});
    EXPECT_EQ(messageOf([&] { downloader.download(server.url("/pkg")); }),
              "The download of " + server.url("/pkg") + " is larger than the limit of 1000 bytes.");
}

TEST_F(DownloaderTest, AbsentServerIsAConnectionFailure) {
    int port;
    {
        FakeSealService closed;
        port = closed.port();
    }
    // Caught by type, since the test requires ConnectionFailedException and not just the right
    // text; another exception type would escape and fail the test.
    try {
        downloader.download("http://127.0.0.1:" + std::to_string(port) + "/pkg");
        ADD_FAILURE() << "no error";
    } catch (const ConnectionFailedException& error) {
        EXPECT_STREQ(error.what(), "Downloader.curl_easy_perform() failed: Couldn't connect to server");
    }
}

TEST_F(DownloaderTest, CancelEndsARunningDownloadAndEveryLaterOne) {
    // Set by the service once the request has reached it. The canceller waits for this, so the
    // cancel hits a running transfer and not one that has yet to start.
    std::atomic<bool> asked{false};
    testsupport::HostileService silent([&](testsupport::HostileService::Connection& c) {
        asked = true;
        c.hold();
    });
    TransferLimits limits;
    // Long enough that the deadline cannot be what ends the download before the cancel does.
    limits.deadline = std::chrono::seconds(60);
    downloader.setLimits(limits);
    const std::string url = silent.url();
    std::thread canceller([&] {
        while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        downloader.cancel();
    });
    // Not the deadline's message: the cancel ended it.
    EXPECT_EQ(messageOf([&] { downloader.download(url); }), "The download of " + url + " was cancelled.");
    canceller.join();

    // The cancel is permanent for this object: the next download must fail before it sends
    // anything, which the empty request list proves.
    server.enqueue(Reply{200, "never fetched", ""});
    EXPECT_EQ(messageOf([&] { downloader.download(server.url("/pkg")); }),
              "The download of " + server.url("/pkg") + " was cancelled.");
    EXPECT_TRUE(server.requests().empty());
}

// An https server whose certificate the client trusts for this test only.
class SecureServer {
public:
    SecureServer() {
        auto made = testsupport::runProgram(
            "/usr/bin/openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (made.exitStatus != 0) throw std::runtime_error("openssl req failed: " + made.err);
        service = std::make_unique<FakeSealService>(
            testsupport::TlsFiles{(dir / "cert.pem").string(), (dir / "key.pem").string()});
        // Comes last because the destructor does not run when a constructor throws: if openssl or
        // the server fails, the trust store has not been replaced yet.
        HttpTransfer::replaceTrustStoreForTests((dir / "cert.pem").string());
    }
    ~SecureServer() { HttpTransfer::replaceTrustStoreForTests(""); }

    // Declared before service and so destroyed after it; the key and certificate files outlive the
    // server that was given their paths.
    ScratchDir dir;
    std::unique_ptr<FakeSealService> service;
};

TEST(DownloaderSecureTest, RedirectFromHttpsDownToHttpIsRefused) {
    SecureServer secure;
    FakeSealService plain;
    secure.service->enqueue(Reply{302, "", plain.url("/pkg")});
    // Left in the queue by the refused redirect, which uses up only the first reply, and fetched
    // by the second download below.
    secure.service->enqueue(Reply{200, "over tls", ""});
    SilentUI ui;
    Downloader downloader(false, ui);

    EXPECT_EQ(
        messageOf([&] { downloader.download(secure.service->url("/pkg")); }),
        "The update server redirected from a secure to an insecure address " + plain.url("/pkg") + " .");
    EXPECT_TRUE(plain.requests().empty());
    // The same server is fine when it answers itself.
    EXPECT_EQ(text(downloader.download(secure.service->url("/pkg"))), "over tls");
}

TEST(DownloaderVerboseTest, TracesVersionSizesAndRedirects) {
    FakeSealService server, mirror;
    server.enqueue(Reply{301, "moved", mirror.url("/next")});
    mirror.enqueue(Reply{200, "package", ""});
    SilentUI ui;
    ScratchDir scratch;
    std::string out;
    {
        OutputCapture stdoutCapture(1, scratch / "out");
        OutputCapture stderrCapture(2, scratch / "err");
        Downloader downloader(true, ui);
        downloader.download(server.url("/pkg"));
        out = stdoutCapture.text();
    }
    const std::string start = "Curl version: libcurl/";
    ASSERT_EQ(out.substr(0, start.size()), start) << out;
    // The rest of the version line depends on the installed libcurl, so the exact comparison
    // starts on the next line. "moved" gives the 5 bytes and "package" the 7.
    std::size_t versionEnd = out.find('\n');
    EXPECT_EQ(out.substr(versionEnd + 1),
              "5 bytes retrieved.\nRedirected to: " + mirror.url("/next") + "\n7 bytes retrieved.\n");
}

}  // namespace
