#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CryptUtil.h"
#include "core/Util.h"
#include "support/TestSupport.h"

/// A release of version 9.0.0, build 1, as the real release step
/// (scripts/sign-release.sh) publishes it: a small Debian package made by
/// dpkg-deb, a publisher key pair made by the openssl command line, and the
/// update server's files. Also crafts and signs other manifests, with the
/// publisher's key or a stranger's, independently of the code under test.
struct SignedRelease {
    static constexpr const char* kVersion = "QVSigilvault/9.0.0/1";

    SignedRelease() {
        openssl({"genpkey", "-algorithm", "ED25519", "-out", "publisher.pem"});
        openssl({"genpkey", "-algorithm", "ED25519", "-out", "stranger.pem"});
        openssl({"pkey", "-in", "publisher.pem", "-pubout", "-outform", "DER", "-out", "publisher.der"});
        publisherKey = CryptUtil::base64Encode(Util::readFileAsBinary(dir / "publisher.der"));

        testsupport::writeFile(dir / "root" / "DEBIAN" / "control",
                               "Package: sigilvault\nVersion: 9.0.0-1\nArchitecture: all\n"
                               "Maintainer: Test <test@example.com>\nDescription: a test release\n");
        testsupport::writeFile(dir / "root" / "usr" / "share" / "doc" / "sigilvault" / "note", "release 9");
        run("/usr/bin/dpkg-deb", {"--build", "--root-owner-group", "root", "sigilvault.deb"});
        run("/bin/bash", {std::string(QV_SOURCE_DIR) + "/scripts/sign-release.sh", "publisher.pem",
                          "sigilvault.deb", "publish"});
        package = Util::readFileAsText(dir / "sigilvault.deb");
        for (const auto& entry : std::filesystem::directory_iterator(dir / "publish/downloads/sigilvault"))
            files[entry.path().filename().string()] = Util::readFileAsText(entry.path());
    }

    /// A manifest's text, with the given members; the defaults describe
    /// this release, valid for 30 days from now.
    struct Members {
        std::string format = "sigilvault-update-manifest/1";
        std::string version = kVersion;
        std::string packageName = "Sigilvault.deb";
        std::string size;     // empty: the package's
        std::string sha256;   // empty: the package's
        std::string expires;  // empty: 30 days from now
    };
    std::string manifest(Members members) const {
        if (members.size.empty()) members.size = std::to_string(package.size());
        if (members.sha256.empty()) members.sha256 = testsupport::sha256HexOf(package);
        if (members.expires.empty()) members.expires = utc(std::time(nullptr) + 30 * 86400);
        return R"({"format":")" + members.format + R"(","version":")" + members.version + R"(","package":")" +
               members.packageName + R"(","size":)" + members.size + R"(,"sha256":")" + members.sha256 +
               R"(","expires":")" + members.expires + "\"}\n";
    }

    /// The Ed25519 signature of `data` with "publisher.pem" or "stranger.pem".
    std::string sign(const std::string& data, const std::string& key = "publisher.pem") const {
        testsupport::writeFile(dir / "data", data);
        openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", "data", "-out", "data.sig"});
        return Util::readFileAsText(dir / "data.sig");
    }

    /// "YYYY-MM-DDTHH:MM:SSZ" of `seconds` since 1970.
    static std::string utc(std::time_t seconds) {
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        return text;
    }

    testsupport::ScratchDir dir;
    std::string publisherKey;                  // text form, for the settings
    std::string package;                       // the package's bytes
    std::map<std::string, std::string> files;  // as published: file name -> bytes

private:
    void run(const std::string& program, const std::vector<std::string>& args) const {
        testsupport::RunResult r = testsupport::runProgram(program, args, "", dir.path());
        if (r.exitStatus != 0) throw std::runtime_error(program + " failed: " + r.err + r.out);
    }
    void openssl(const std::vector<std::string>& args) const { run("/usr/bin/openssl", args); }
};
