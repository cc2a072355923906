/*
 * A timer turns a three-quarter arc by 30 degrees every 60 ms, so a full turn takes 12 steps,
 * about 720 ms; starting and stopping it goes together with showing and hiding the widget.
 */
#include "app/windows/Spinner.h"

#include <QPainter>

namespace {

constexpr int kFrameMs = 60;
constexpr int kStepDegrees = 30;

}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Stays within 0 to 330: after 330 the next step gives 360 % 360 = 0.
        angle_ = (angle_ + kStepDegrees) % 360;
        update();
    });
    // Keeps its place in the layout while hidden.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    setVisible(false);
}

void Spinner::setAnimating(bool animating) {
    if (animating) {
        timer_.start();
    } else {
        timer_.stop();
    }
    setVisible(animating);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4 pixels leave a margin for the pen, half of whose 2.5 pixel width falls outside the
    // box.
    const int side = std::min(width(), height()) - 4;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}
