#pragma once

#include "desktop/platform/AlertPresenter.h"

/// AlertPresenter on QMessageBox. The buttons keep their given order; the
/// first is the default button (Return).
class MessageBoxAlerts : public AlertPresenter {
public:
    int run(const Alert& alert) override;
};
