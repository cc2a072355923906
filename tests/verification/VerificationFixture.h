#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/APICaller.h"
#include "engine/FilesystemScanner.h"
#include "support/EnvironmentVariable.h"
#include "support/FakeSealService.h"
#include "support/RecordingUI.h"
#include "support/TestSupport.h"

/// A scanner on a fake sealing service, with its own scratch tree and an
/// empty settings folder, so that the user's explorer settings never leak in.
class VerificationFixture : public ::testing::Test {
protected:
    VerificationFixture() {
        caller = std::make_unique<APICaller>(service.url(), "key", "credential", false, ui);
        scanner = std::make_unique<FilesystemScanner>(*caller, false, ui, nullptr, true);
    }

    std::filesystem::path path(const std::string& name) const { return dir / name; }

    testsupport::ScratchDir dir;
    testsupport::ScratchDir config;
    testsupport::EnvironmentVariable configHome{"XDG_CONFIG_HOME", config.path().string()};
    testsupport::FakeSealService service;
    testsupport::RecordingUI ui;
    std::unique_ptr<APICaller> caller;
    std::unique_ptr<FilesystemScanner> scanner;
};
