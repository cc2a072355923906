#pragma once

#include <string>

/// Shell completion scripts for quorvantis, generated from the command
/// table and each subcommand's option table, so that they cannot drift from
/// the program. `serve` completes the service program's options by asking
/// its --help at completion time.
namespace Completion {

/// The script for bash (sourced by bash-completion from
/// /usr/share/bash-completion/completions/quorvantis).
std::string bashScript();
/// The script for zsh (the function file _quorvantis on $fpath).
std::string zshScript();

}  // namespace Completion
