// The application's shader editor presenter: owned by the application, handed
// to the library window, and gone with its editors before the core shuts down.
#include "app/KelvarinApp.h"
#include "control/AppState.h"
#include "platform/AppPaths.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/SerialQueue.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/ui/ShaderEditorPresenter.h"
#include "shaders/ui/ShaderEditorView.h"
#include "shaders/ui/ShaderEditorWindow.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace kel::app {
namespace {

// Collects the shader editor windows among the current top-level widgets; qobject_cast skips every
// other kind.
std::vector<shaders::ShaderEditorWindow*> editorWindows()
{
    std::vector<shaders::ShaderEditorWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<shaders::ShaderEditorWindow*>(widget))
            windows.push_back(window);
    return windows;
}

TEST(ShaderEditorCompositionTest, ShutdownClosesAStagedEditorBeforeTheCoreGoes)
{
    test::TempDir dir;
    // Points the home, config and data folders into the temporary directory, so the app's files
    // stay inside it.
    const auto paths = AppPaths::fromVariables({{"HOME", (dir / "home").string()},
                                                {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                {"XDG_DATA_HOME", (dir / "data").string()}});
    auto executor = std::make_shared<ManualExecutor>();
    // The core runs on a manual executor and timer, so queued work runs only when the test drains
    // it. There is no on-screen context and no update feed.
    KelvarinApp app({.core = test::loopbackCoreOptions(paths, std::make_unique<MemoryUserDefaults>(), executor,
                                                       std::make_shared<ManualMainTimer>()),
                     .onScreenContext = false,
                     .updateFeed = std::nullopt});

    auto* presenter = dynamic_cast<shaders::ShaderEditorPresenter*>(&app.shaderEditorPresenter());
    ASSERT_NE(presenter, nullptr);
    // Opening slot 5 makes exactly one editor window. Staging its preview sets the app state's
    // staged shader source, which shutdown must clear.
    presenter->open(5);
    const auto windows = editorWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("GL Shader \u2014 Slot 5"));
    windows[0]->view()->model().toggleStagePreview();
    const auto state = app.core().appState();
    ASSERT_NE(state->stagedShaderPreviewSource().get(), nullptr);
    // A weak reference shows whether the preview session outlives shutdown without keeping it
    // alive.
    std::weak_ptr<shaders::ShaderPreviewSession> session = presenter->preview(5);

    // After shutdown, posted deletions and queued executor work are run by hand. Only then are the
    // window, session and staged source checked as gone, along with no serial queue still running.
    app.shutdown();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    executor->drain();
    EXPECT_TRUE(editorWindows().empty());
    EXPECT_TRUE(session.expired());
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
    EXPECT_EQ(SerialQueue::runningCount(), 0);
}

}  // namespace
}  // namespace kel::app
