#pragma once

#include <QRect>
#include <QSize>

namespace kel::app {

// Where the Library window goes at launch, beside the Output window's frame
// `output` (frames include the window manager's decorations; screen
// coordinates): to the Output's right, else below it, narrowed or made
// lower to the room there but not below `libraryNarrowest`. Where neither
// side has that much room, the Library keeps to `libraryNarrowest` at the
// right or the bottom edge of `available` (a screen's area free of panels),
// whichever covers less of the Output. Never larger than `available`.
QRect launchLibraryFrame(const QRect& available, const QRect& output, QSize libraryFrame, QSize libraryNarrowest);

// `frame` made to fit `available`: no larger on either side, and moved the
// least it takes to lie within it.
QRect frameWithin(const QRect& available, const QRect& frame);

}  // namespace kel::app
