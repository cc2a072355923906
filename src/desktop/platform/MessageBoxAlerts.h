#pragma once

#include "desktop/platform/AlertPresenter.h"

/// AlertPresenter on QMessageBox, titled with the application's display
/// name. The buttons keep their given order; Return chooses the alert's
/// default button, the first unless it names another.
class MessageBoxAlerts : public AlertPresenter {
public:
    int run(const Alert& alert) override;
};
