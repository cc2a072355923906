#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/VerificationResult.h"

class AppDelegate;
class QLabel;
class QPushButton;
class QTextEdit;

/// Verifies a list of files (dropped on the main window or opened with the
/// application) when it is first shown, and shows the verdict image, the
/// report and a button that opens every block-explorer page of the
/// anchoring transactions. The verification runs as an operation of the
/// delegate; one that finds another operation running waits for it to end
/// (and says so) instead of being dropped.
///
/// A top-level window that deletes itself when closed.
class VerificationResultWindow : public QWidget {
    Q_OBJECT

public:
    VerificationResultWindow(AppDelegate& app, std::vector<std::string> paths, QWidget* parent = nullptr);
    /// Abandons a verification that still waits for its turn.
    ~VerificationResultWindow() override;

    /// Whether the report has arrived.
    bool hasResult() const { return hasResult_; }
    /// Opens every block-explorer link of the report, in sorted order;
    /// nothing before the report has arrived.
    void openBCExplorersOnClick();
    /// Shows `report`: the verdict image, the explorer button when there are
    /// links, the text, and the window sized to it. `links` are the links
    /// the button opens (none when the operation did not run).
    void showReport(const VerificationReport& report, std::optional<std::set<std::string>> links);

    /// The height for the report's text area: the text's own height when
    /// the grown window fits `roomBelowTop` (the room from the window's top
    /// edge down to 100 pixels above the screen's bottom), else shrunk by
    /// the overflow, but never below 80 pixels.
    static int fittedTextHeight(int textHeight, int textAreaHeight, int windowHeight, int roomBelowTop);
    static constexpr int kScreenBottomMargin = 100;
    static constexpr int kMinimumTextHeight = 80;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateView();
    void showWaiting();
    void fitTextArea();

    AppDelegate& app_;
    std::vector<std::string> forFilePaths_;
    std::optional<std::set<std::string>> verificationResultForOpenBCExplorers_;
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
    bool started_ = false;
    bool hasResult_ = false;

    QLabel* resultOk_ = nullptr;
    QLabel* resultNotOk_ = nullptr;
    QPushButton* openBCExplorersButton_ = nullptr;
    QTextEdit* resultText_ = nullptr;
};
