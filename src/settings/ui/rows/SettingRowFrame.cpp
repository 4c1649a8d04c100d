/*
 * Lays out a settings row and keeps its title and its control on a shared text baseline.
 * makeRowFrame builds a horizontal layout with a vertical column for the control, then attaches a
 * RowBaselines object to the row. RowBaselines measures the title's baseline and the control's
 * first baseline, each from its own top, and pads the top of whichever sits higher. It measures
 * again on font, style and polish events from the row, the title label or the control.
 */
#include "settings/ui/rows/SettingRowFrame.h"

#include "settings/ui/rows/SettingDescription.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kel::settings {

namespace {

constexpr int kFrameSpacing = 12;
constexpr int kMinimumGap = 12;
constexpr int kFrameVerticalMargin = 2;

// Where a line of text drawn vertically centred in `box` has its baseline,
// as QPainter lays it out.
int centredBaseline(const QRect& box, const QFont& font)
{
    // Example: a box 20 high with ascent 12 and descent 4 gives (20 − 16) / 2 + 12 = 14 below the
    // box's top, rounded to the nearest pixel.
    const QFontMetricsF metrics(font);
    return box.top() + static_cast<int>(std::lround((box.height() - metrics.ascent() - metrics.descent()) / 2 +
                                                    metrics.ascent()));
}

// The text baseline of a line edit at its preferred height, measured from
// its top: the style's contents rectangle, then the text centred in it the
// way QLineEdit paints it.
int lineEditBaseline(const QLineEdit& field)
{
    // Fills a frame option as the line edit would for painting, but with the rectangle at the
    // preferred size instead of the current geometry, so the result does not depend on how the
    // layout stretches the field.
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = QRect(0, 0, field.sizeHint().width(), field.sizeHint().height());
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect contents =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field).marginsRemoved(field.textMargins());
    const QFontMetrics metrics(field.font());
    // Adding 1 before halving rounds an odd spare height up: 5 spare pixels put 3 above the text.
    return contents.top() + (contents.height() - metrics.height() + 1) / 2 + metrics.ascent();
}

// The baseline of a menu's current text at its preferred height.
int comboBoxBaseline(const QComboBox& menu)
{
    QStyleOptionComboBox option;
    option.initFrom(&menu);
    option.rect = QRect(0, 0, menu.sizeHint().width(), menu.sizeHint().height());
    option.editable = menu.isEditable();
    option.frame = menu.hasFrame();
    option.subControls = QStyle::SC_All;
    option.currentText = menu.currentText();
    const QRect field = menu.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &menu);
    return centredBaseline(field, menu.font());
}

// A result of −1 marks a widget of neither kind, so callers fall back to other measures.
int ownBaseline(const QWidget& widget)
{
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget))
        return lineEditBaseline(*field);
    if (const auto* menu = qobject_cast<const QComboBox*>(&widget))
        return comboBoxBaseline(*menu);
    return -1;
}

// The first text baseline of a control, from its top.
int firstBaseline(const QWidget& control)
{
    if (const int own = ownBaseline(control); own >= 0)
        return own;
    if (QLayout* layout = control.layout()) {
        // The item is placed as if centred in the layout's preferred height below the top margin;
        // the first line edit or menu in layout order decides, and other widgets are skipped.
        const int height = layout->sizeHint().height();
        for (int i = 0; i < layout->count(); ++i) {
            const QWidget* item = layout->itemAt(i)->widget();
            if (!item)
                continue;
            if (const int inner = ownBaseline(*item); inner >= 0)
                return layout->contentsMargins().top() + (height - item->sizeHint().height()) / 2 + inner;
        }
    }
    // Any other control: a line of its font centred in its preferred height.
    return centredBaseline(QRect(0, 0, 1, control.sizeHint().height()), control.font());
}

// The title is top-aligned in the label block, which has no margins of its
// own beyond the one this frame sets.
int titleBaseline(const SettingDescription& description)
{
    const QLabel& title = *description.titleLabel();
    return title.contentsRect().top() + title.margin() + QFontMetrics(title.font()).ascent();
}

class RowBaselines final : public QObject {
public:
    RowBaselines(QWidget* row, SettingDescription* description, QWidget* control, QVBoxLayout* controlColumn)
        : QObject(row)
        , m_description(description)
        , m_control(control)
        , m_controlColumn(controlColumn)
    {
        // All three are watched because a font or style change can reach any one of them alone.
        for (QObject* watched : {static_cast<QObject*>(row), static_cast<QObject*>(description->titleLabel()),
                                 static_cast<QObject*>(control)})
            watched->installEventFilter(this);
        align();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            align();
            break;
        default:
            break;
        }
        // The event is never consumed, so the watched widgets still handle it.
        return QObject::eventFilter(watched, event);
    }

private:
    void align()
    {
        const int title = titleBaseline(*m_description);
        const int control = firstBaseline(*m_control);
        // At most one margin is non-zero: with the title at 14 and the control's text at 18, the
        // label block gets 4 on top and the column gets 0.
        m_description->layout()->setContentsMargins(0, std::max(0, control - title), 0, 0);
        m_controlColumn->setContentsMargins(0, std::max(0, title - control), 0, 0);
    }

    SettingDescription* m_description;
    QWidget* m_control;
    QVBoxLayout* m_controlColumn;
};

}  // namespace

void makeRowFrame(QWidget* row, SettingDescription* description, QWidget* control)
{
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(kFrameSpacing);
    layout->setContentsMargins(0, kFrameVerticalMargin, 0, kFrameVerticalMargin);
    layout->addWidget(description, 1, Qt::AlignTop);
    // The spacer has a minimum width and no stretch; the label block's stretch factor of 1 takes
    // the extra width.
    layout->addSpacerItem(new QSpacerItem(kMinimumGap, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    auto* controlColumn = new QVBoxLayout;
    controlColumn->setSpacing(0);
    controlColumn->addWidget(control);
    // The stretch under the control keeps it at the top of its column when the label block is
    // taller.
    controlColumn->addStretch(1);
    layout->addLayout(controlColumn);
    // Parented to the row, so it is deleted together with the row.
    new RowBaselines(row, description, control, controlColumn);
}

}  // namespace kel::settings
