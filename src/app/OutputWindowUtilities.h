#pragma once

namespace kel::app {

// Both select windows by title, not by identity: every top-level widget whose
// title is exactly "Output", in QApplication::topLevelWidgets() order.
// GUI thread only.

// Closes every window titled "Output"; other windows stay open.
void closeOutputWindows();

// Keeps every window titled "Output" above other windows, or not. A window is
// touched only when the hint actually changes; its native window is kept
// (with its canvas) and its visibility is left as it was.
void setOutputWindowLevel(bool alwaysOnTop);

}  // namespace kel::app
