/*
 * Shows modal Qt file dialogs and returns the choice as filesystem paths. chooseDirectory() and
 * chooseFile() set up a dialog and leave it to run() to show it and take the single result, while
 * chooseFiles() runs its own because it returns a list. Each call blocks in a nested event loop
 * until the dialog closes, so other events of the application are still handled meanwhile.
 */
#include "app/windows/Choosers.h"

#include <QDir>
#include <QFileDialog>

namespace {

std::optional<std::filesystem::path> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog without a selection counts as cancelled, which keeps front() off an empty
    // list.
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
    // Takes effect only in the Directory mode set above.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Without a folder of its own, the user's home: not wherever the
    // program was started from.
    dialog.setDirectory(start ? QString::fromStdString(start->string()) : QDir::homePath());
    return run(dialog);
}

std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName("fileChooser");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(QDir::homePath());
    return run(dialog);
}

std::vector<std::filesystem::path> chooseFiles(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName("filesChooser");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDirectory(QDir::homePath());
    std::vector<std::filesystem::path> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QString& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

}  // namespace Choosers
