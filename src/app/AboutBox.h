#pragma once

class QWidget;

namespace kel::app {

// A new "About Kelvarin" box: the name and version, and an OK button that
// closes it. A top-level window of its own, modal to nothing and transient
// for nothing: a window manager minimises it alone, and every other window
// answers while it is open, minimised or not. GUI thread; the caller owns it.
QWidget* makeAboutBox();

}  // namespace kel::app
