#pragma once

#include <filesystem>
#include <optional>

class QString;
class QWidget;

/// The open panels of the windows: modal file dialogs, native where the
/// desktop offers one. Nothing when the user cancels.
namespace Choosers {

/// One directory; may create directories; starts in `start` when given.
std::optional<std::filesystem::path> chooseDirectory(QWidget* parent, const QString& title,
                                                     const std::optional<std::filesystem::path>& start = {});
/// One existing file.
std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title);

}  // namespace Choosers
