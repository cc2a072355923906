#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "FakeSealService.h"
#include "RecordingUI.h"
#include "client/APICaller.h"
#include "engine/FilesystemScanner.h"
#include "support/TestSupport.h"

/// A scanner on a fake sealing service, with its own scratch tree and an
/// empty settings folder, so that the user's explorer settings never leak in.
class VerificationFixture : public ::testing::Test {
protected:
    VerificationFixture() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome = old;
        setenv("XDG_CONFIG_HOME", (config.path()).c_str(), 1);
        caller = std::make_unique<APICaller>(service.url(), "key", "credential", false, ui);
        scanner = std::make_unique<FilesystemScanner>(*caller, false, ui, nullptr, true);
    }
    ~VerificationFixture() override {
        if (oldConfigHome)
            setenv("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path path(const std::string& name) const { return dir / name; }

    testsupport::ScratchDir dir;
    testsupport::ScratchDir config;
    FakeSealService service;
    RecordingUI ui;
    std::unique_ptr<APICaller> caller;
    std::unique_ptr<FilesystemScanner> scanner;
    std::optional<std::string> oldConfigHome;
};
