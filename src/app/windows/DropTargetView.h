#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

/// The main window's area that takes files dropped on it for verification.
/// It accepts a drag of local files only, none of them a folder, from a
/// source that allows copying or linking, and not from this window itself;
/// while such a drag hovers it draws a thick grey frame.
class DropTargetView : public QWidget {
    Q_OBJECT

public:
    using DropHandler = std::function<void(const std::vector<std::string>&)>;

    /// `onDrop` receives the dropped files' paths, in order.
    explicit DropTargetView(DropHandler onDrop, QWidget* parent = nullptr);

    bool isHighlighted() const { return highlight_; }

    /// The answer to a drag of `data` whose source allows `possible`: Copy
    /// when it may be copied, else Link when it may be linked, or
    /// IgnoreAction when the drag is refused.
    static Qt::DropAction dragOperation(const QMimeData& data, Qt::DropActions possible);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool comesFromThisWindow(const QDropEvent& event) const;
    void setHighlight(bool highlight);

    DropHandler onDrop_;
    bool highlight_ = false;
};
