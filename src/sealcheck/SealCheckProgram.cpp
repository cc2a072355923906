/*
 * Turns a command line into reports and one exit status. Options, settings, public key and node
 * client are prepared in a single try block, so a failure there ends the run before anything is
 * checked. Saving evidence, exporting and offline checking then go through runEvidenceMode; an
 * ordinary check walks the given paths itself, sending directories to reportTree and files to
 * FileCheck. Both routes fold results into one Verdict, which exitStatusOf maps to the status
 * returned.
 */
#include "sealcheck/SealCheckProgram.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "client/CurlVersion.h"
#include "client/JsonRpcClient.h"
#include "core/OptionTable.h"
#include "core/VersionText.h"
#include "sealcheck/CheckOptions.h"
#include "sealcheck/EvidenceCheck.h"
#include "sealcheck/EvidenceCollector.h"
#include "sealcheck/ExportOts.h"
#include "sealcheck/FileCheck.h"
#include "sealcheck/LedgerLookup.h"
#include "sealcheck/ModeReport.h"
#include "sealcheck/ReportWriter.h"
#include "sealcheck/SaveEvidence.h"
#include "sealcheck/SourceLookups.h"
#include "sealcheck/TimeStampLookup.h"
#include "sealcheck/TreeReport.h"
#include "signing/PublicKey.h"

namespace fs = std::filesystem;

namespace sealcheck {

static_assert(kUsageError == kUsageErrorStatus, "the checker shares the programs' usage-error status");

namespace {

// Pending and NotChecked share a status: a run in which nothing failed but a proof had no source
// to ask ends with 2, not 0.
int exitStatusOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Verified:
            return kAllVerified;
        case Verdict::Failed:
            return kFailed;
        case Verdict::Pending:
        case Verdict::NotChecked:
            return kNotYet;
    }
    // Reached only by a value outside the enumerators above; it counts as a failure, not as
    // success.
    return kFailed;
}

// --save-evidence, --export-ots and --offline, each over files and the sealed files of directories.
Verdict runEvidenceMode(const CheckOptions& options, JsonRpc* node, const PublicKey* publicKey,
                        std::ostream& out) {
    Verdict overall = Verdict::Verified;
    if (options.mode == RunMode::SaveEvidence) {
        EvidenceCollector collector(node, options.ledger.value_or(fs::path()));
        overall = saveEvidence(options.paths, collector, out, options.json);
    } else if (options.mode == RunMode::ExportOts) {
        overall = exportOts(options.paths, out, options.json);
    } else {
        // The ledger stays null without a ledger option. EvidenceCheck gets plain pointers to it
        // and to timeStamps, so both are declared first and outlive the walk below.
        std::unique_ptr<LedgerLookup> ledger;
        if (options.ledger) ledger = std::make_unique<LedgerLookup>(*options.ledger);
        TimeStampLookup timeStamps(options.tsaCa.value_or(fs::path()));
        EvidenceCheck evidence(node, ledger.get(), &timeStamps);
        FileCheck check(evidence, publicKey);
        const std::unique_ptr<ReportWriter> writer =
            makeReportWriter(options.json ? OutputFormat::JsonLines : OutputFormat::Human, out);
        forEachSealedFile(options.paths, [&](const std::string& file, const WalkEntry* walked) {
            // A null walk entry means there is only a path to go by; otherwise the check gets the
            // entry itself.
            const FileResult result = walked != nullptr ? check.check(*walked) : check.check(file);
            writer->file(result);
            overall = combine(overall, result.verdict);
        });
    }
    out.flush();
    return overall;
}

// The error_code overload does not throw: a path that is missing or cannot be queried gives false
// and is then handled as a file.
bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

int runSealCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Declared outside the try block because the checks after it still use all three.
    CheckOptions options;
    std::optional<PublicKey> publicKey;
    std::unique_ptr<JsonRpc> node;
    try {
        options = parseCommandLine(args);
        // Help and version are answered before the settings and key files are touched, so a broken
        // one does not get in their way.
        if (options.help) {
            out << usageText();
            return kAllVerified;
        }
        if (options.version) {
            out << versionText(kProgramName, {curlVersion()});
            return kAllVerified;
        }
        applySettings(options, settingsFile());
        // Offline means no network: a node from the settings file is not asked.
        if (options.offline && !options.nodeOnCommandLine) options.ethereumRpc.reset();
        if (options.publicKey) publicKey = PublicKey::fromFile(*options.publicKey);
        // Comes after the offline rule above, which may have cleared the URL; node then stays
        // null.
        if (options.ethereumRpc)
            node =
                std::make_unique<JsonRpcClient>(*options.ethereumRpc, JsonRpcClient::limitsFromEnvironment());
    } catch (const std::exception& error) {
        // A bad command line or setting, or a key file that cannot be used:
        // nothing has been checked.
        err << usageErrorText(kProgramName, error.what());
        return kUsageError;
    }

    // An offline check also takes this route, although its mode is still Check.
    if (options.mode != RunMode::Check || options.offline) {
        try {
            // The node is lent here, not handed over, and may be null, as may the key.
            return exitStatusOf(runEvidenceMode(options, node.get(), publicKey ? &*publicKey : nullptr, out));
        } catch (const std::exception& error) {
            out.flush();
            err << "Error: " << error.what() << "\n";
            return kFailed;
        }
    }

    // Takes ownership of the node, leaving the local pointer empty; the evidence route, which
    // borrows it, has already returned by now.
    SourceLookups sources(std::move(node), options.ledger.value_or(fs::path()),
                          options.tsaCa.value_or(fs::path()));
    FileCheck check(sources, publicKey ? &*publicKey : nullptr);
    const std::unique_ptr<ReportWriter> writer =
        makeReportWriter(options.json ? OutputFormat::JsonLines : OutputFormat::Human, out);

    Verdict overall = Verdict::Verified;
    for (const std::string& path : options.paths) {
        // With a seal named in the options, the path is checked as one file against that seal,
        // even if it is a directory.
        if (!options.seal && isDirectory(path)) {
            try {
                const TreeTotals totals =
                    reportTree(path, options.hash ? ContentCheck::Hash : ContentCheck::Times,
                               [&](const TreeEntry& entry) { writer->treeEntry(entry); });
                writer->treeTotals(path, totals);
                overall = combine(overall, totals.verdict());
            } catch (const std::exception& error) {
                // Entries found before the failure are already with the writer, so they are
                // flushed ahead of the error text. No totals are written for this tree, and the
                // loop goes on with the next path.
                out.flush();
                err << "Error: the directory " << path << " could not be read to its end: " << error.what()
                    << "\n";
                overall = Verdict::Failed;
            }
            continue;
        }
        const FileResult result = check.check(path, options.seal);
        writer->file(result);
        overall = combine(overall, result.verdict);
    }
    out.flush();
    return exitStatusOf(overall);
}

}  // namespace sealcheck
