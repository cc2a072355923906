#pragma once

#include <memory>

#include "command/Subcommand.h"

// One factory per subcommand, each in its own file under commands/.
std::unique_ptr<Subcommand> makeSealCommand();
std::unique_ptr<Subcommand> makeStatusCommand();
std::unique_ptr<Subcommand> makeVerifyCommand();
std::unique_ptr<Subcommand> makeCheckCommand();
std::unique_ptr<Subcommand> makeRegisterCommand();
std::unique_ptr<Subcommand> makeGetCommand();
std::unique_ptr<Subcommand> makeKeyCommand();
std::unique_ptr<Subcommand> makeServeCommand();
std::unique_ptr<Subcommand> makeCompletionCommand();
