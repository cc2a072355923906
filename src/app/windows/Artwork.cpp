/*
 * Draws the images with QPainter on transparent square pixmaps, placing shapes by fractions of the
 * requested size so that one routine serves them all. canvas() supplies the blank pixmap,
 * rosette(), drawCheck() and disc() hold the shared shapes, and the functions in Artwork combine
 * them. statusIcon() lays a statusBadge() over a seal(), and the badge takes its fill from
 * statusColour(). As QPixmap requires, a QGuiApplication must exist before any image is drawn.
 */
#include "app/windows/Artwork.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace {

const QColor kSealBlue(0x1f, 0x4e, 0x8c);
const QColor kVerifiedGreen(0x2e, 0x8b, 0x57);
const QColor kFailedRed(0xc0, 0x39, 0x2b);

QPixmap canvas(int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A star-edged disc: the outline of a wax seal.
QPainterPath rosette(const QRectF& box, int points, double depth) {
    QPainterPath path;
    const QPointF centre = box.center();
    const double outer = box.width() / 2;
    // A depth of 0.1 puts the notches at 90 % of the outer radius.
    const double inner = outer * (1 - depth);
    // Two vertices for each point, outer and inner in turn: 16 points give 32 vertices, 11.25
    // degrees apart. Subtracting a quarter turn puts the first one at the top, as y grows
    // downwards.
    for (int i = 0; i < points * 2; ++i) {
        const double angle = M_PI * i / points - M_PI / 2;
        const double radius = i % 2 == 0 ? outer : inner;
        const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    return path;
}

// The corner points are fractions of the box, but the width is in pixels. The painter keeps the
// white pen and the empty brush afterwards.
void drawCheck(QPainter& painter, const QRectF& box, double width) {
    QPen pen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath check;
    check.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.52);
    check.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
    check.lineTo(box.left() + box.width() * 0.73, box.top() + box.height() * 0.36);
    painter.drawPath(check);
}

QPixmap disc(int size, const QColor& colour, bool check) {
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A margin of 5 % on each side: at size 100 the disc spans 5 to 95.
    const QRectF box(size * 0.05, size * 0.05, size * 0.9, size * 0.9);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(box);
    if (check) {
        drawCheck(painter, box, size * 0.1);
    } else {
        painter.setPen(QPen(Qt::white, size * 0.1, Qt::SolidLine, Qt::RoundCap));
        // The ends of the cross lie symmetrically about the centre: at size 100 the strokes join
        // (34, 34) to (66, 66) and (66, 34) to (34, 66).
        const double near = size * 0.34;
        const double far = size * 0.66;
        painter.drawLine(QPointF(near, near), QPointF(far, far));
        painter.drawLine(QPointF(far, near), QPointF(near, far));
    }
    return pixmap;
}

}  // namespace

namespace Artwork {

QPixmap seal(int size) {
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(size * 0.03, size * 0.03, size * 0.94, size * 0.94);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSealBlue);
    painter.drawPath(rosette(box, 16, 0.1));
    painter.setPen(QPen(Qt::white, size * 0.03));
    painter.setBrush(Qt::NoBrush);
    // The ring stays inside the notches: at size 100 the notches come in to a radius of 42.3,
    // while the ring has a radius of 33.
    painter.drawEllipse(box.adjusted(size * 0.14, size * 0.14, -size * 0.14, -size * 0.14));
    drawCheck(painter, box, size * 0.08);
    return pixmap;
}

QIcon applicationIcon() {
    QIcon icon;
    // Each size is drawn afresh, not scaled from another, so that the edges stay sharp in small
    // icons.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(seal(size));
    return icon;
}

QPixmap stamp(int size) {
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSealBlue);
    // Handle, neck and foot of a rubber stamp over its imprint.
    painter.drawEllipse(QRectF(size * 0.36, size * 0.05, size * 0.28, size * 0.22));
    painter.drawRect(QRectF(size * 0.44, size * 0.22, size * 0.12, size * 0.3));
    painter.drawRoundedRect(QRectF(size * 0.2, size * 0.5, size * 0.6, size * 0.16), size * 0.04,
                            size * 0.04);
    painter.setBrush(kSealBlue.lighter(160));
    // Starts at 0.8 of the height while the foot ends at 0.66, which leaves a visible gap between
    // the stamp and its imprint.
    painter.drawRect(QRectF(size * 0.12, size * 0.8, size * 0.76, size * 0.08));
    return pixmap;
}

QPixmap verified(int size) { return disc(size, kVerifiedGreen, true); }

QPixmap notVerified(int size) { return disc(size, kFailedRed, false); }

QColor statusColour(SealingStatus::State state) {
    switch (state) {
        case SealingStatus::State::Sealed:
            return kVerifiedGreen;
        case SealingStatus::State::Sealing:
            return QColor(0x2f, 0x80, 0xed);
        case SealingStatus::State::WaitingForSeals:
            return QColor(0xe6, 0xa1, 0x17);
        case SealingStatus::State::Paused:
            return QColor(0x80, 0x80, 0x80);
        case SealingStatus::State::NeedsAttention:
            // Leaves the switch for the red below, which also catches a value outside the
            // enumeration. Without a default label, the compiler can warn when a new state is not
            // handled.
            break;
    }
    return kFailedRed;
}

QPixmap statusBadge(SealingStatus::State state, int size) {
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rim is at least one pixel wide: a badge of size 8 would otherwise get 0.64.
    painter.setPen(QPen(Qt::white, std::max(1.0, size * 0.08)));
    painter.setBrush(statusColour(state));
    painter.drawEllipse(QRectF(size * 0.08, size * 0.08, size * 0.84, size * 0.84));
    return pixmap;
}

QIcon statusIcon(SealingStatus::State state) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = seal(size);
        QPainter painter(&pixmap);
        // The state as a badge in the lower right corner, big enough to
        // tell at 16 pixels.
        const int badge = std::max(8, size * 11 / 20);
        // Flush with the lower right corner: a 16 pixel icon gets a badge of 8 at (8, 8), a 64
        // pixel one a badge of 35 at (29, 29).
        painter.drawPixmap(size - badge, size - badge, statusBadge(state, badge));
        // Ends painting before the icon takes the pixmap; the painter would otherwise stay active
        // on it until the end of the loop body.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace Artwork
