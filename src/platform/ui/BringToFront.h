#pragma once

class QWidget;
class QWindow;

namespace kel {

// Shows a top-level window in front and gives it the keyboard: back from the
// minimised state first, with whatever else it had (maximised, full screen)
// kept, then shown, raised and activated. show() and raise() alone leave an
// iconified window an icon, and a window manager without a taskbar then
// offers no way back to it. GUI thread.
void bringToFront(QWidget& window);
// The same for a window without widgets (the full-screen outputs).
void bringToFront(QWindow& window);

}  // namespace kel
