#include "settings/ui/rows/SettingRowFrame.h"

#include "settings/ui/rows/SettingDescription.h"

#include <QHBoxLayout>
#include <QSpacerItem>

namespace kel::settings {

namespace {
constexpr int kFrameSpacing = 12;
constexpr int kMinimumGap = 12;
constexpr int kFrameVerticalMargin = 2;
}  // namespace

QHBoxLayout* makeRowFrame(QWidget* row, SettingDescription* description)
{
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(kFrameSpacing);
    layout->setContentsMargins(0, kFrameVerticalMargin, 0, kFrameVerticalMargin);
    layout->addWidget(description, 1, Qt::AlignTop);
    layout->addSpacerItem(new QSpacerItem(kMinimumGap, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    return layout;
}

}  // namespace kel::settings
