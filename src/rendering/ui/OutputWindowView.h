#pragma once

#include "platform/MainExecutor.h"
#include "platform/Observable.h"
#include "rendering/model/RenderPerformanceSnapshot.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel::preferences {
class AppPreferences;
}

namespace kel::rendering {

class MetalOutputSurface;
class MetalOutputSurfaceView;
class RenderEngineControlling;

// The content of the "Output" window: the main output surface filling it,
// registered with the engine while the view exists, its drawable size and
// scaling override kept in step with the window and the preferences, the
// always-on-top preference applied to the window, and the statistics box
// laid over this output only. Its first appearance opens the library
// window once.
//
// Appearance is the first showEvent (later hide/show pairs from flag
// changes or minimising are not); disappearance is destruction (the window
// registry destroys a closed window). GUI thread; work posted through the
// MainExecutor holds the view through a QPointer.
class OutputWindowView final : public QWidget {
public:
    struct Dependencies {
        std::shared_ptr<RenderEngineControlling> renderEngine;
        std::shared_ptr<MetalOutputSurface> outputSurface;  // the main surface
        preferences::AppPreferences& preferences;
        std::function<void(const std::string&)> openWindow;
        std::function<void()> closeOutputWindows;
        std::function<void(bool)> setOutputWindowLevel;
        std::shared_ptr<MainExecutor> mainExecutor;
        MetalOutputSurfaceWindow::Options surfaceOptions{};
    };

    explicit OutputWindowView(Dependencies dependencies, QWidget* parent = nullptr);
    ~OutputWindowView() override;

    // The appearance steps, given the view's size.
    void configureOnAppear(QSize size);
    // Opens the library window the first time only.
    void openAuxiliaryWindowsOnce();
    // The overlay the view currently lays over its surface, if any.
    std::shared_ptr<const PixelBuffer> statisticsOverlay() const { return m_overlayImage; }
    const std::optional<RenderPerformanceSnapshot>& performanceSnapshot() const { return m_performanceSnapshot; }
    MetalOutputSurfaceView* surfaceView() const { return m_surfaceView; }
    preferences::AppPreferences& preferences() const { return m_deps.preferences; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncDrawableSize(QSize size);
    void applyPreserveAspect(bool on);
    void updateOverlay();

    Dependencies m_deps;
    MetalOutputSurfaceView* m_surfaceView;
    bool m_appeared = false;
    bool m_didOpenAuxWindows = false;
    std::optional<RenderPerformanceSnapshot> m_performanceSnapshot;
    std::string m_overlayText;  // the text m_overlayImage shows
    std::shared_ptr<const PixelBuffer> m_overlayImage;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace kel::rendering
