#pragma once

#include <QSize>

class QWidget;

namespace kel::app {

// Puts the Output and the Library window side by side at launch: the first
// Output window made goes to the top left of its screen, the first Library
// window made while that Output is shown goes beside it (launchLibraryFrame),
// neither covering the other where the screen has room for both. Later
// windows open where the window manager puts them, made to fit their
// screen: their frame no larger than its free area, and moved within it
// when they are first on screen.
//
// A window manager's frame is known only once it has framed the window, so
// the Library is first placed as if its frame were the Output's, and placed
// again, once, when it is first on screen (a move of a few pixels at most).
// GUI thread; owned by KelvarinApp.
class LaunchPlacement {
public:
    // Sizes of the Library's contents, without the frame.
    LaunchPlacement(QSize libraryDefault, QSize libraryNarrowest);

    // Called on every Output window made, before it is shown.
    void outputMade(QWidget& output);
    // Called on every Library window made, before it is shown; `output` is
    // the Output window, if one is open.
    void libraryMade(QWidget& library, QWidget* output);

private:
    QSize m_libraryDefault;
    QSize m_libraryNarrowest;
    bool m_outputPlaced = false;
    bool m_libraryPlaced = false;
};

}  // namespace kel::app
