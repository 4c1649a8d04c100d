#include "shaders/ui/EditorFonts.h"

#include <QApplication>

namespace kel::shaders {

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace kel::shaders
