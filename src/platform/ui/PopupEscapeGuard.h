#pragma once

namespace kel {

// Lets an open popup (a choice list, a completion list, a menu) take the
// Escape key before any window shortcut does. Qt matches a window's Escape
// shortcut ("Close") while a popup of that window is open, so one Escape on
// an open list would close the whole window, and with it unsaved edits;
// after install(), that Escape only closes the popup, and the next one
// reaches the window.
//
// GUI thread. install() adds one filter to the application, once per
// process however often it is called; the filter goes with the application.
class PopupEscapeGuard {
public:
    static void install();
};

}  // namespace kel
