#pragma once

#include <filesystem>
#include <optional>
#include <vector>

class QString;
class QWidget;

/// The open panels of the windows: modal file dialogs, native where the
/// desktop offers one. Nothing when the user cancels.
namespace Choosers {

/// One directory; may create directories; starts in `start` when given,
/// else in the home folder (as do the file choosers).
std::optional<std::filesystem::path> chooseDirectory(QWidget* parent, const QString& title,
                                                     const std::optional<std::filesystem::path>& start = {});
/// One existing file.
std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title);
/// Existing files, any number; none when cancelled.
std::vector<std::filesystem::path> chooseFiles(QWidget* parent, const QString& title);

}  // namespace Choosers
