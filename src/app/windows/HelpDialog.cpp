/*
 * Shows the welcome text and records that it was seen once the dialog is hidden. The constructor
 * puts two text templates into labels, lays them out and then passes the labels to the
 * AppDelegate, which deals with their placeholders. hideEvent() sets the flag in the settings
 * through the exception guard of the DesktopUI. The dialog keeps a reference to the AppDelegate,
 * which must outlive it.
 */
#include "app/windows/HelpDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/AppDelegate.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"

namespace {

// Both texts reach their labels with the ${...} placeholders still in them; the constructor passes
// the labels to evalVariableText() before the dialog can be shown.
const char* const kTitle = "Welcome to ${appName}";
const char* const kBody =
    "<p>${appName} keeps one folder of yours sealed. Every file in it, and in its subfolders, gets its "
    "fingerprint (a SHA-256 hash) registered with a sealing service, which anchors it in a public ledger. "
    "Later you can prove that the file existed, exactly as it is now, at that time.</p>"
    "<p><b>Choose a folder</b> and press <b>Start</b>. ${appName} seals every file, and seals every file "
    "again "
    "that you add or change while it runs. Each sealed file gets a companion file ending in <i>.seal</i> "
    "(the "
    "proof) and, with signing on, one ending in <i>.ssig</i> (your own signature). Keep the companions with "
    "their files. In the file manager, sealed files are tagged Green, files waiting for their seal Yellow, "
    "and files not (yet) sealed Red.</p>"
    "<p><b>Drop any file</b> on the window to verify it against its seal; the result explains how to repeat "
    "the check yourself.</p>"
    "<p>In the <b>Preferences</b> you choose the sealing service and manage your signature key; export it to "
    "keep a copy (the files are named <i>${appNameForFilepath}.signaturekey.*</i>).</p>";

}  // namespace

HelpDialog::HelpDialog(AppDelegate& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName("helpDialog");
    titleText_ = new QLabel(kTitle);
    titleText_->setObjectName("titleText");
    QFont titleFont = titleText_->font();
    // Scaled from the label's own font, so the title follows the desktop's font size: 10 points
    // become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    titleText_->setFont(titleFont);
    bodyText_ = new QLabel(kBody);
    bodyText_->setObjectName("bodyText");
    bodyText_->setWordWrap(true);
    // Names the format instead of leaving Qt to detect it, so that the tags are rendered as
    // markup.
    bodyText_->setTextFormat(Qt::RichText);
    bodyText_->setMinimumWidth(460);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(titleText_);
    layout->addWidget(bodyText_);
    layout->addWidget(buttons);

    // These calls take the label itself, so its template must be set by now.
    app_.evalVariableText(*titleText_);
    app_.evalVariableText(*bodyText_);
    setWindowTitle(QString::fromStdString(app_.appDisplayName()));
}

void HelpDialog::hideEvent(QHideEvent* event) {
    // Accepting, rejecting and closing the dialog all end in hiding it, so this one override sees
    // each of them.
    QDialog::hideEvent(event);
    // An exception from the settings must not pass from an event handler into Qt's event loop,
    // hence the guard.
    app_.ui().handleExceptionFor([this] { app_.ui().settings().hasSeenIntro(true); });
}
