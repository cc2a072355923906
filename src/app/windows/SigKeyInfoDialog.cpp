/*
 * Builds a modest dialog around one fixed HTML text: the text goes into a label, the delegate
 * fills in its placeholders, and an Ok button closes the dialog.
 */
#include "app/windows/SigKeyInfoDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/AppDelegate.h"

namespace {

// The ${...} names are placeholders, so this text is not fit for display until evalVariableText
// has worked on the label that holds it.
const char* const kBody =
    "<p>With signing on, ${appName} signs every file it seals with your own signature key (ECDSA on the "
    "curve "
    "secp256k1 over the file's SHA-256) and stores the signature beside the file, in a companion ending in "
    "<i>.ssig</i>. A signature shows that the file passed through your hands, independently of the sealing "
    "service.</p>"
    "<p>The key is created on first use and kept in your keyring. Exporting it writes three files:</p>"
    "<ul><li><i>${appNameForFilepath}.signaturekey.public.der</i> and "
    "<i>${appNameForFilepath}.signaturekey.public.pem</i>: your public key, which anyone may have to check "
    "your signatures, e.g. <tt>openssl dgst -sha256 -verify "
    "${appNameForFilepath}.signaturekey.public.pem -signature FILE.ssig FILE</tt>;</li>"
    "<li><i>${appNameForFilepath}.signaturekey.private.der</i>: your private key, readable by you alone. "
    "Keep "
    "it safe and secret: with it you can import the key on another computer, and so could anyone "
    "else.</li></ul>"
    "<p>A signature verifies only with the key that made it.</p>";

}  // namespace

SigKeyInfoDialog::SigKeyInfoDialog(AppDelegate& app, QWidget* parent) : QDialog(parent) {
    setObjectName("sigKeyInfo");
    setWindowTitle("Signature Keys");
    auto* bodyText = new QLabel(kBody);
    bodyText->setObjectName("bodyText");
    bodyText->setWordWrap(true);
    // Set explicitly, so that showing the markup does not depend on Qt's guess about whether the
    // text is rich.
    bodyText->setTextFormat(Qt::RichText);
    bodyText->setMinimumWidth(480);
    // Must come after the text is set, since it works on the label's present content.
    app.evalVariableText(*bodyText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Installing the layout on the dialog makes it the parent of the label and the buttons added
    // below, which were created without one.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bodyText);
    layout->addWidget(buttons);
}
