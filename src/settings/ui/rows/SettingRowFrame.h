#pragma once

class QWidget;

namespace kel::settings {

class SettingDescription;

// The frame the picker, numeric and size rows share: the label block, a
// flexible space of at least 12 that pushes the control to the trailing
// edge, then the control, with 2 of extra space above and below. The
// control's first line of text stands on the title's baseline: whichever of
// the two would sit higher is moved down, again whenever fonts or the style
// change. A control that is a container is measured by its first text field
// or menu, centred in its height.
void makeRowFrame(QWidget* row, SettingDescription* description, QWidget* control);

}  // namespace kel::settings
