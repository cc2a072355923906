/*
 * Makes a label act as a link: a left click passes the target to the opener, which is held by
 * reference and must outlive the label.
 */
#include "app/windows/ClickableImage.h"

#include <QMouseEvent>

#include "app/services/UrlOpener.h"

ClickableImage::ClickableImage(UrlOpener& opener, QUrl target, QWidget* parent)
    : QLabel(parent), opener_(opener), target_(std::move(target)) {
    setCursor(Qt::PointingHandCursor);
    // Reads the member, as the parameter has been moved from.
    setToolTip(target_.toString());
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the image, after dragging off it, opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        opener_.open(target_);
    QLabel::mouseReleaseEvent(event);
}
