#pragma once

#include <QDialog>

class AppDelegate;

/// Explains the signature key and the three files of its export.
class SigKeyInfoDialog : public QDialog {
    Q_OBJECT

public:
    SigKeyInfoDialog(AppDelegate& app, QWidget* parent = nullptr);
};
