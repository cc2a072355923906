#include "app/windows/Choosers.h"

#include <QFileDialog>

namespace {

std::optional<std::filesystem::path> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

}  // namespace

namespace Choosers {

std::optional<std::filesystem::path> chooseDirectory(QWidget* parent, const QString& title,
                                                     const std::optional<std::filesystem::path>& start) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName("directoryChooser");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (start) dialog.setDirectory(QString::fromStdString(start->string()));
    return run(dialog);
}

std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName("fileChooser");
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog);
}

}  // namespace Choosers
