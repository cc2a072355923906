/*
 * Judges drags of files, draws a frame while an accepted one hovers and passes the dropped paths
 * to the handler. dragEnterEvent() decides through comesFromThisWindow() and dragOperation() and
 * records a yes in highlight_, which dragMoveEvent() and paintEvent() then go by. Leaving or
 * dropping clears it, and dropEvent() judges the drag again before it calls the handler.
 */
#include "app/windows/DropTargetView.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

constexpr double kFrameWidth = 20.0;

}  // namespace

DropTargetView::DropTargetView(DropHandler onDrop, QWidget* parent)
    : QWidget(parent), onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
}

Qt::DropAction DropTargetView::dragOperation(const QMimeData& data, Qt::DropActions possible) {
    if (!data.hasUrls() || data.urls().isEmpty()) return Qt::IgnoreAction;
    // A source that allows only moving is refused.
    if ((possible & (Qt::CopyAction | Qt::LinkAction)) == 0) return Qt::IgnoreAction;
    // One unsuitable entry refuses the whole drag: two files and a folder give IgnoreAction.
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) return Qt::IgnoreAction;
        // An entry that cannot be looked at counts as no folder.
        if (QFileInfo(url.toLocalFile()).isDir()) return Qt::IgnoreAction;
    }
    return (possible & Qt::CopyAction) != 0 ? Qt::CopyAction : Qt::LinkAction;
}

bool DropTargetView::comesFromThisWindow(const QDropEvent& event) const {
    // source() is null for a drag from another application, so such a drag never counts as this
    // window's.
    const auto* source = qobject_cast<const QWidget*>(event.source());
    return source != nullptr && source->window() == window();
}

void DropTargetView::dragEnterEvent(QDragEnterEvent* event) {
    const Qt::DropAction action = comesFromThisWindow(*event)
                                      ? Qt::IgnoreAction
                                      : dragOperation(*event->mimeData(), event->possibleActions());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    setHighlight(true);
}

void DropTargetView::dragMoveEvent(QDragMoveEvent* event) {
    // Accepted on entering: the whole view takes it.
    if (highlight_) {
        event->setDropAction(dragOperation(*event->mimeData(), event->possibleActions()));
        event->accept();
    }
}

void DropTargetView::dragLeaveEvent(QDragLeaveEvent* event) {
    setHighlight(false);
    QWidget::dragLeaveEvent(event);
}

void DropTargetView::dropEvent(QDropEvent* event) {
    // Comes first so that the frame also goes when the drop is refused; Qt sends no leave event
    // after a drop.
    setHighlight(false);
    const Qt::DropAction action = dragOperation(*event->mimeData(), event->possibleActions());
    if (comesFromThisWindow(*event) || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) paths.push_back(url.toLocalFile().toStdString());
    event->setDropAction(action);
    event->accept();
    // Runs inside the drop event, so a slow handler holds up the event loop.
    onDrop_(paths);
}

void DropTargetView::setHighlight(bool highlight) {
    highlight_ = highlight;
    update();
}

void DropTargetView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!highlight_) return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::gray, kFrameWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the widget's edge: of its width of 20 about 10 shows, and the rest is
    // clipped.
    painter.drawRect(rect());
}
