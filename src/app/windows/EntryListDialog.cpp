/*
 * Builds the whole dialog in its constructor: a wrapped heading, a read-only text area that
 * scrolls long lines sideways instead of wrapping them, and a Close button.
 */
#include "app/windows/EntryListDialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

EntryListDialog::EntryListDialog(const std::string& heading, const std::vector<std::string>& lines,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName("entryList");
    // The dialog deletes itself once closed, so it must be created with new, and a plain pointer
    // to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* title = new QLabel(QString::fromStdString(heading));
    title->setWordWrap(true);
    auto* list = new QPlainTextEdit;
    list->setObjectName("entryLines");
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    QString text;
    for (const std::string& line : lines) text += QString::fromStdString(line) + "\n";
    list->setPlainText(text);
    list->setMinimumSize(560, 200);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so its click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    // The stretch of 1 gives the list the extra height when the dialog grows.
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
}
