/*
 * Runs one verification per window and shows its outcome. The first show event starts updateView,
 * which hands the work to execWork; the results return through execUI to showWaiting or
 * showReport, the only places where this task touches the widgets. The window may be closed and
 * deleted in the meantime, so the task reaches it through a QPointer and learns of its end from a
 * shared flag. showReport finally sizes the window to the text.
 */
#include "app/windows/VerificationResultWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <list>

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/services/UrlOpener.h"
#include "app/windows/Artwork.h"
#include "desktop/DesktopUI.h"
#include "desktop/KeyFingerprint.h"
#include "engine/FilesystemScanner.h"
#include "signing/Signer.h"

namespace {

constexpr int kVerdictSize = 64;

}  // namespace

VerificationResultWindow::VerificationResultWindow(AppDelegate& app, std::vector<std::string> paths,
                                                   QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app), forFilePaths_(std::move(paths)) {
    setObjectName("verificationResult");
    // Closing destroys the window even while its verification is pending, which is why
    // updateView's task must not hold a plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Verification");

    resultOk_ = new QLabel;
    resultOk_->setObjectName("resultOk");
    resultOk_->setPixmap(Artwork::verified(kVerdictSize));
    resultNotOk_ = new QLabel;
    resultNotOk_->setObjectName("resultNotOk");
    resultNotOk_->setPixmap(Artwork::notVerified(kVerdictSize));
    for (QLabel* verdict : {resultOk_, resultNotOk_}) {
        verdict->setAlignment(Qt::AlignTop);
        // Neither verdict shows until showReport picks exactly one of them.
        verdict->setVisible(false);
    }
    resultText_ = new QTextEdit;
    resultText_->setObjectName("resultText");
    resultText_->setReadOnly(true);
    resultText_->setMinimumWidth(520);
    openBCExplorersButton_ = new QPushButton("Open Block Explorers");
    openBCExplorersButton_->setObjectName("openBCExplorersButton");
    openBCExplorersButton_->setVisible(false);
    connect(openBCExplorersButton_, &QPushButton::clicked, this,
            &VerificationResultWindow::openBCExplorersOnClick);
    auto* closeButton = new QPushButton("Close");
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* verdicts = new QVBoxLayout;
    verdicts->addWidget(resultOk_);
    verdicts->addWidget(resultNotOk_);
    verdicts->addStretch(1);
    auto* body = new QHBoxLayout;
    body->addLayout(verdicts);
    body->addWidget(resultText_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openBCExplorersButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

// The flag is shared with the task and outlives this object, so a task still waiting for its turn
// can read it after the window is gone.
VerificationResultWindow::~VerificationResultWindow() { *abandoned_ = true; }

void VerificationResultWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again, for instance when the window is hidden and shown once more; the
    // verification must run only for the first.
    if (started_) return;
    started_ = true;
    updateView();
}

void VerificationResultWindow::keyPressEvent(QKeyEvent* event) {
    // A plain QWidget does not close on Escape as a QDialog does.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VerificationResultWindow::updateView() {
    AppDelegate& app = app_;
    // Captured now: during shutdown the delegate no longer hands it out,
    // while the bridge still waits for this task.
    DesktopUI& ui = app.ui();
    // The task carries this pointer along but looks at it only inside the execUI calls, since the
    // window can vanish at any moment while the work runs.
    QPointer<VerificationResultWindow> self(this);
    std::shared_ptr<std::atomic<bool>> abandoned = abandoned_;
    std::list<std::string> paths(forFilePaths_.begin(), forFilePaths_.end());
    ui.execWork([&app, &ui, self, abandoned, paths] {
        VerificationReport report;
        std::optional<std::set<std::string>> links;
        try {
            // Takes three functions: the operation itself, the question whether to give up
            // waiting, and the notice that it has to wait.
            app.fsScannerOperationWhenFree(
                [&](FilesystemScanner& scanner) {
                    report = scanner.verifyToText(paths);
                    // Set before the early returns below, so the links count as present, though
                    // perhaps an empty set, once verifyToText has returned. They stay unset when
                    // the operation did not get that far.
                    links = report.explorerLinks;
                    if (report.verifiedSignatures == 0) return;
                    // The key the signatures were checked with, as the
                    // preferences show it.
                    std::shared_ptr<SignerAppService> signer = app.scopedSigner();
                    // Without a signer there is no fingerprint to add, and the report stays as it
                    // is.
                    if (signer->get() == nullptr) return;
                    report.text +=
                        "\n\nThe signatures were checked with your signature key, fingerprint "
                        "(SHA-256):\n" +
                        keyFingerprint(signer->get()->exportPublicKey());
                },
                [abandoned] { return abandoned->load(); },
                [&ui, self] {
                    ui.execUI([self] {
                        if (self) self->showWaiting();
                    });
                });
        } catch (const std::exception& error) {
            // The engine objects could not be built.
            report.ok = false;
            report.text = error.what();
        }
        // The report and the links are captured by value, so showing them does not depend on this
        // task's locals.
        ui.execUI([self, report, links] {
            if (self) self->showReport(report, links);
        });
    });
}

void VerificationResultWindow::showWaiting() {
    // Once a report is shown, a waiting notice must not overwrite it.
    if (!hasResult_) resultText_->setPlainText("Waiting for the running operation to end before verifying…");
}

void VerificationResultWindow::showReport(const VerificationReport& report,
                                          std::optional<std::set<std::string>> links) {
    hasResult_ = true;
    verificationResultForOpenBCExplorers_ = std::move(links);
    resultOk_->setVisible(report.ok);
    resultNotOk_->setVisible(!report.ok);
    openBCExplorersButton_->setVisible(!report.explorerLinks.empty());
    resultText_->clear();
    resultText_->setPlainText(QString::fromStdString(report.text));
    // Comes last, because it measures the document that was just filled.
    fitTextArea();
}

// The overflow is how far the window would pass the room if its text area grew to the full text.
// With text 900, area 300, window 500 and room 800 it is 500 + 600 - 800 = 300, so the area gets
// 600 and the window ends at exactly 800. The minimum applies only when shrinking: a text of 50
// that fits returns 50.
int VerificationResultWindow::fittedTextHeight(int textHeight, int textAreaHeight, int windowHeight,
                                               int roomBelowTop) {
    const int overflow = windowHeight + (textHeight - textAreaHeight) - roomBelowTop;
    if (overflow < 0) return textHeight;
    return std::max(kMinimumTextHeight, textHeight - overflow);
}

void VerificationResultWindow::fitTextArea() {
    QTextDocument* document = resultText_->document();
    // Wrapping decides the height, so the document is laid out at the visible width before it is
    // measured. The frame is then added for top and bottom.
    document->setTextWidth(resultText_->viewport()->width());
    const int textHeight = static_cast<int>(document->size().height()) + 2 * resultText_->frameWidth();
    QScreen* display = screen();
    if (display == nullptr) return;
    // With the available area ending at 1079 and the window's top at 200, the room is 1079 - 100 -
    // 200 = 779. The frame geometry is used so that the title bar counts too.
    const int roomBelowTop =
        display->availableGeometry().bottom() - kScreenBottomMargin - frameGeometry().top();
    const int fitted =
        fittedTextHeight(textHeight, resultText_->height(), frameGeometry().height(), roomBelowTop);
    // The window grows or shrinks by what the text area needs, and stays
    // resizable by the user afterwards.
    resize(width(), height() + fitted - resultText_->height());
    // Shows a long report from its beginning.
    resultText_->verticalScrollBar()->setValue(0);
}

void VerificationResultWindow::openBCExplorersOnClick() {
    // Unset until a report arrives, and still unset after one whose operation did not run.
    if (!verificationResultForOpenBCExplorers_) return;
    for (const std::string& link : *verificationResultForOpenBCExplorers_) {
        app_.facilities().opener->open(QUrl(QString::fromStdString(link)));
    }
}
