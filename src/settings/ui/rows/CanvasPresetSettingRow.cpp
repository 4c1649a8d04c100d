/*
 * Builds the resolution preset picker. The menu is filled from `kCanvasPresets`, with each item's
 * data holding the preset as an int. A user's choice goes to `setSelectedPreset`, which calls
 * `applyPreset`, which writes the size and then calls `detectPreset`. A change to either bound
 * dimension calls `sizeChanged`, which calls `detectPreset` unless a preset is being applied.
 * Being shown by the application also calls `detectPreset`.
 */
#include "settings/ui/rows/CanvasPresetSettingRow.h"

#include "settings/ui/SettingsComboBox.h"

#include <QCoreApplication>
#include <QShowEvent>
#include <QSignalBlocker>

namespace kel::settings {

namespace {
constexpr int kPresetMenuWidth = 120;
}  // namespace

CanvasPresetSettingRow::CanvasPresetSettingRow(Binding<std::int64_t> width, Binding<std::int64_t> height,
                                               QWidget* parent)
    : PickerSettingRow(QStringLiteral("Resolution"), QString(),
                       new SettingsComboBox(QCoreApplication::translate("kel::settings", "Resolution Preset"),
                                            kPresetMenuWidth),
                       parent)
    , m_width(std::move(width))
    , m_height(std::move(height))
    , m_menu(static_cast<SettingsComboBox*>(picker()))
{
    for (Preset preset : kCanvasPresets)
        m_menu->addItem(QString::fromUtf8(canvasPresetTitle(preset)), static_cast<int>(preset));
    // The menu starts at "Custom"; the first detection from the bound size happens when the row is
    // shown.
    m_menu->setCurrentIndex(m_menu->indexOfData(static_cast<int>(m_selectedPreset)));

    QObject::connect(m_menu, &QComboBox::activated, this, [this](int index) {
        setSelectedPreset(static_cast<Preset>(m_menu->itemData(index).toInt()));
    });
    m_widthSubscription = m_width.subscribeChanges([this](const std::int64_t&) { sizeChanged(); });
    m_heightSubscription = m_height.subscribeChanges([this](const std::int64_t&) { sizeChanged(); });
}

void CanvasPresetSettingRow::showEvent(QShowEvent* event)
{
    PickerSettingRow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a window is restored.
    // Only shows triggered by the application re-detect the preset.
    if (!event->spontaneous())
        detectPreset();
}

void CanvasPresetSettingRow::setSelectedPreset(Preset preset)
{
    {
        const QSignalBlocker blocker(m_menu);
        // The menu is moved even when the preset is unchanged, which undoes a user's pick that
        // detection then replaced.
        m_menu->setCurrentIndex(m_menu->indexOfData(static_cast<int>(preset)));
    }
    // This check ends the loop from `applyPreset` through `detectPreset` and back here. For
    // example, choosing 4K applies its size, detection finds 4K again, and the call returns at
    // this point.
    if (preset == m_selectedPreset)
        return;
    m_selectedPreset = preset;
    applyPreset();
}

void CanvasPresetSettingRow::applyPreset()
{
    const auto size = canvasPresetSize(m_selectedPreset);
    // "Custom" has no size, so choosing it writes nothing and keeps the current dimensions.
    if (!size)
        return;
    m_applying = true;
    m_width.set(size->width);
    m_height.set(size->height);
    m_applying = false;
    // Detection runs once, after both writes. If the store changed the size, for example by
    // limiting it, the menu moves to whatever preset matches what was actually stored.
    detectPreset();
}

void CanvasPresetSettingRow::detectPreset()
{
    setSelectedPreset(detectCanvasPreset(m_width.get(), m_height.get()));
}

void CanvasPresetSettingRow::sizeChanged()
{
    if (!m_applying)
        detectPreset();
}

}  // namespace kel::settings
