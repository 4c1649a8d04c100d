#pragma once

class QHBoxLayout;
class QWidget;

namespace kel::settings {

class SettingDescription;

// The frame the picker, numeric and size rows share: the label block, a
// flexible space of at least 12 that pushes the control to the trailing
// edge, then the control, which the caller adds aligned to the top (level
// with the title). 2 of extra space above and below.
QHBoxLayout* makeRowFrame(QWidget* row, SettingDescription* description);

}  // namespace kel::settings
