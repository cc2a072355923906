/*
 * Reads seal files under a size limit and parses them in two stages. A quick parser handles
 * well-formed text; what it does not accept goes to the format's own parser, whose errors say what
 * is wrong. Read and format problems leave as ProcessingException naming the seal, which lets a
 * caller catch one type for both.
 */
#include "sealcheck/SealReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/FileDescriptor.h"
#include "core/JsonNesting.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "sealcheck/FastSealParser.h"

namespace sealcheck {

namespace {

// Drops one final full stop from the problem because the message adds its own.
[[noreturn]] void malformed(const std::string& origin, const std::string& problem) {
    std::string text = problem;
    if (!text.empty() && text.back() == '.') text.pop_back();
    throw ProcessingException("The seal file " + printableName(origin) + " is malformed: " + text + ".");
}

}  // namespace

ReadSeal parseSealText(std::string_view text, const std::string& origin, SealEvaluation evaluation) {
    // The evaluation choice reaches this parser alone; the fallback below takes no such argument.
    std::optional<ReadSeal> quick = parseWellFormedSeal(text, evaluation);
    if (quick && !quick->proofs.empty()) {
        for (size_t i = 1; i < quick->proofs.size(); ++i)
            if (quick->proofs[i].docHash != quick->proofs[0].docHash) quick.reset();
        if (quick) return std::move(*quick);
    }
    // Anything unusual is read by the format's own parser, which names the problem.
    if (JsonNesting::depthOf(text) > JsonNesting::kMaxDepth)
        malformed(origin,
                  "it is nested more than " + std::to_string(JsonNesting::kMaxDepth) + " levels deep");
    // Exceptions are switched off, so invalid text comes back as a discarded value. The depth
    // limit was applied to the raw text first, so no deeper document is built here.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) malformed(origin, "it is not valid JSON");
    ReadSeal seal;
    try {
        seal.proofs = sealformat::parseIndividualSeal(json, sealformat::AnchorMismatch::Keep);
    } catch (const sealformat::SealFormatError& error) {
        malformed(origin, error.what());
    }
    if (seal.proofs.empty()) malformed(origin, "it holds no proof");
    // Positions count from 0 but the message from 1: a difference at i = 1 is reported as "Proof
    // 2".
    for (size_t i = 1; i < seal.proofs.size(); ++i)
        if (seal.proofs[i].docHash != seal.proofs[0].docHash)
            malformed(origin,
                      "Proof " + std::to_string(i + 1) + ": member \"docHash\" differs from proof 1's");
    seal.complete = sealformat::allProofsAnchored(seal.proofs);
    return seal;
}

void readSealText(int fd, size_t sizeHint, const std::string& shownAs, std::string& text) {
    text.clear();
    // One byte more than expected: a file that grew since is read on to its end.
    size_t want = std::min(sizeHint, kMaxSealBytes) + 1;
    for (;;) {
        const size_t at = text.size();
        text.resize(at + want);
        const ssize_t got = ::read(fd, text.data() + at, want);
        if (got < 0 && errno == EINTR) {
            // Takes back the room added for the interrupted read, or its filler bytes would stay
            // in the text.
            text.resize(at);
            continue;
        }
        if (got < 0) {
            // Saved at once, since later calls may change errno before the message is built.
            const int error = errno;
            text.clear();
            throw ProcessingException("The seal file " + printableName(shownAs) +
                                      " cannot be read: " + std::strerror(error) + ".");
        }
        text.resize(at + static_cast<size_t>(got));
        // Checked after each read, so a file that keeps growing is given up at most one piece past
        // the limit.
        if (text.size() > kMaxSealBytes) {
            text.clear();
            throw ProcessingException("The seal file " + printableName(shownAs) +
                                      " is malformed: it is larger than " +
                                      std::to_string(kMaxSealBytes >> 20) + " MiB.");
        }
        // A regular file gives less than asked only at its end.
        if (got == 0 || static_cast<size_t>(got) < want) return;
        want = 16384;
    }
}

void readSealText(int directoryFd, const std::string& name, const std::string& shownAs, std::string& text) {
    // Non-blocking: a FIFO in a seal's place reads as empty instead of hanging the check.
    const FileDescriptor fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        throw ProcessingException("The seal file " + printableName(shownAs) +
                                  " cannot be read: " + std::strerror(errno) + ".");
    // No size is known here. The hint makes the first request 16384 bytes, so a regular file of up
    // to 16383 bytes takes one read.
    readSealText(fd.get(), 16383, shownAs, text);
}

ReadSeal readSealFile(const std::filesystem::path& sealFile) {
    std::string text;
    readSealText(AT_FDCWD, sealFile.string(), sealFile.string(), text);
    return parseSealText(text, sealFile.string());
}

}  // namespace sealcheck
