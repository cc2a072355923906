#include "sealcheck/SealCheckProgram.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "client/JsonRpcClient.h"
#include "core/OptionTable.h"
#include "sealcheck/CheckOptions.h"
#include "sealcheck/FileCheck.h"
#include "sealcheck/ReportWriter.h"
#include "sealcheck/SourceLookups.h"
#include "sealcheck/TreeReport.h"
#include "signing/PublicKey.h"

namespace fs = std::filesystem;

namespace sealcheck {

static_assert(kUsageError == kUsageErrorStatus, "the checker shares the programs' usage-error status");

namespace {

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
    return kFailed;
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

int runSealCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CheckOptions options;
    std::optional<PublicKey> publicKey;
    std::unique_ptr<JsonRpc> node;
    try {
        options = parseCommandLine(args);
        if (options.help) {
            out << usageText();
            return kAllVerified;
        }
        applySettings(options, settingsFile());
        if (options.publicKey) publicKey = PublicKey::fromFile(*options.publicKey);
        if (options.ethereumRpc)
            node =
                std::make_unique<JsonRpcClient>(*options.ethereumRpc, JsonRpcClient::limitsFromEnvironment());
    } catch (const std::exception& error) {
        // A bad command line or setting, or a key file that cannot be used:
        // nothing has been checked.
        err << usageErrorText(kProgramName, error.what());
        return kUsageError;
    }

    SourceLookups sources(std::move(node), options.ledger.value_or(fs::path()));
    FileCheck check(sources, publicKey ? &*publicKey : nullptr);
    const std::unique_ptr<ReportWriter> writer =
        makeReportWriter(options.json ? OutputFormat::JsonLines : OutputFormat::Human, out);

    Verdict overall = Verdict::Verified;
    for (const std::string& path : options.paths) {
        if (!options.seal && isDirectory(path)) {
            try {
                const TreeTotals totals =
                    reportTree(path, options.hash ? ContentCheck::Hash : ContentCheck::Times,
                               [&](const TreeEntry& entry) { writer->treeEntry(entry); });
                writer->treeTotals(path, totals);
                overall = combine(overall, totals.verdict());
            } catch (const std::exception& error) {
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
