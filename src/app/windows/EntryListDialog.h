#pragma once

#include <QDialog>
#include <string>
#include <vector>

/// A list of lines the user may read, select and copy: the files a scan
/// passed over with their reasons, the seals whose files are gone.
class EntryListDialog : public QDialog {
    Q_OBJECT

public:
    /// Titled with the application's name; `heading` above the lines.
    EntryListDialog(const std::string& heading, const std::vector<std::string>& lines,
                    QWidget* parent = nullptr);
};
