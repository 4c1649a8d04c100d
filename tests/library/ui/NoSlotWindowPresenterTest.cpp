#include "library/ui/NoSlotWindowPresenter.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace kel::library {
namespace {

// Until the slot windows exist every role opens nothing, whatever the slot,
// and in particular no empty stand-in window.
TEST(NoSlotWindowPresenterTest, NoRoleOpensAWindow)
{
    NoSlotWindowPresenter presenter;
    ShaderEditorPresenting& shaderEditor = presenter;
    SourceConfigurationPresenting& sourceConfiguration = presenter;
    const qsizetype before = QApplication::topLevelWidgets().size();
    for (int slot : {1, 7, 255, 0, 256}) {
        shaderEditor.open(slot);
        sourceConfiguration.present(slot);
    }
    QApplication::processEvents();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

}  // namespace
}  // namespace kel::library
