#pragma once

#include <QDialog>

class AppDelegate;
class QLabel;

/// The introduction: what the application does and how to use it. Shown at
/// start-up until it has once been closed, however it was closed (button,
/// Escape, window close), and from the Help menu.
class HelpDialog : public QDialog {
    Q_OBJECT

public:
    HelpDialog(AppDelegate& app, QWidget* parent = nullptr);

protected:
    /// Records that the introduction was seen.
    void hideEvent(QHideEvent* event) override;

private:
    AppDelegate& app_;
    QLabel* titleText_ = nullptr;
    QLabel* bodyText_ = nullptr;
};
