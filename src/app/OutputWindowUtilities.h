#pragma once

namespace kel::app {

// Both select windows by title, not by identity: every top-level widget whose
// title is exactly "Output", in QApplication::topLevelWidgets() order.
// GUI thread only.

// Closes every window titled "Output"; other windows stay open.
void closeOutputWindows();

// Keeps every window titled "Output" above other windows, or not. A window is
// touched only when the hint actually changes; a visible one is shown again
// (changing window flags hides it), a hidden one stays hidden.
void setOutputWindowLevel(bool alwaysOnTop);

}  // namespace kel::app
