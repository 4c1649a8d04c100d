/*
 * Builds the picker row for one listed display from its label text and its identifier; this never
 * yields the "None" row.
 */
#include "rendering/model/ExternalDisplayPickerRow.h"

namespace kel::rendering {

ExternalDisplayPickerRow externalDisplayPickerRow(const ExternalDisplayDescriptor& display)
{
    return {display.displayLabel(), display.id};
}

}  // namespace kel::rendering
