#pragma once

#include "desktop/SealingStatus.h"

class QColor;
class QIcon;
class QPixmap;

/// The application's images, drawn in code so that they need no image
/// plug-in and scale to any size. The application icon matches the SVG
/// installed with the desktop entry.
namespace Artwork {

/// The seal: a blue rosette with a white check mark.
QIcon applicationIcon();
QPixmap seal(int size);
/// The stamp shown in the main window while a scan runs.
QPixmap stamp(int size);
/// The verdicts of the verification view: a green disc with a check mark,
/// a red disc with a cross.
QPixmap verified(int size);
QPixmap notVerified(int size);
/// The colour of a sealing state: green sealed, blue sealing, amber
/// waiting for seals, grey paused, red needs attention.
QColor statusColour(SealingStatus::State state);
/// A disc of that colour.
QPixmap statusBadge(SealingStatus::State state, int size);
/// The seal with the state's badge: the tray icon.
QIcon statusIcon(SealingStatus::State state);

}  // namespace Artwork
