#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

/// How loud a run is: set by --json, --quiet and --verbose.
struct OutputMode {
    bool json = false;     // results as JSON Lines, nothing else on standard output
    bool quiet = false;    // no progress and no human result lines; errors still go out
    bool verbose = false;  // traces of the engine and the client on standard error
};

/// Where a subcommand's results and messages go. Results go to `out`:
/// one JSON object per line with --json, else human lines (none with
/// --quiet). Progress, notes and errors go to `err`. Not thread-safe: the
/// engine reports on the calling thread.
class Output {
public:
    Output(std::ostream& out, std::ostream& err, OutputMode mode) : out_(out), err_(err), mode_(mode) {}

    const OutputMode& mode() const { return mode_; }
    std::ostream& err() { return err_; }
    std::ostream& out() { return out_; }

    /// One result: `record` as a JSON line with --json, else `human` (a
    /// line without its end) unless --quiet.
    void result(const nlohmann::json& record, const std::string& human);
    /// A note for the person at the terminal, on standard error; not with
    /// --quiet.
    void note(const std::string& line);
    /// An error line on standard error, always.
    void error(const std::string& line);

private:
    std::ostream& out_;
    std::ostream& err_;
    OutputMode mode_;
};
