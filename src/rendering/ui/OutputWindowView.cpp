/*
 * The content of the output window: the main surface view filling the widget, plus the engine
 * registration, preference bindings and statistics overlay that begin on first appearance.
 * configureOnAppear attaches the surface, registers the performance callback and subscribes to
 * three preferences. Each performance update runs through updateOverlay, which renders a new
 * overlay image only when the text changes. The destructor clears the subscriptions and undoes the
 * engine and overlay setup only if the view ever appeared.
 */
#include "rendering/ui/OutputWindowView.h"

#include "preferences/AppPreferences.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderEngineControlling.h"
#include "rendering/StatisticsOverlayText.h"
#include "rendering/ui/MetalOutputSurfaceView.h"
#include "rendering/ui/StatisticsOverlayImage.h"

#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kel::rendering {

namespace {

constexpr double kOverlayInset = 8;  // drawable units from the top-left

}  // namespace

OutputWindowView::OutputWindowView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_surfaceView(new MetalOutputSurfaceView(m_deps.outputSurface,
                                               m_deps.renderEngine ? m_deps.renderEngine->metalDevice() : nullptr,
                                               m_deps.mainExecutor, m_deps.surfaceOptions, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_surfaceView);
}

OutputWindowView::~OutputWindowView()
{
    // Dropped first, so preference callbacks that capture this stop firing before the rest of the
    // teardown.
    m_subscriptions.clear();
    // Nothing was attached or registered before the first showEvent, so nothing is undone
    // otherwise.
    if (m_appeared) {
        if (m_deps.renderEngine) {
            m_deps.renderEngine->detachOutputSurface(m_deps.outputSurface);
            m_deps.renderEngine->setOnPerformanceUpdate(nullptr);
        }
        m_deps.outputSurface->setOverlay(std::nullopt);
    }
}

void OutputWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    configureOnAppear(size());
}

void OutputWindowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Before appearance configureOnAppear does the first sync, so earlier resizes are skipped.
    if (m_appeared)
        syncDrawableSize(event->size());
}

void OutputWindowView::configureOnAppear(QSize size)
{
    preferences::AppPreferences& preferences = m_deps.preferences;
    QPointer<OutputWindowView> self(this);
    // Posted before the close below, so a window that closes itself at
    // launch never leaves the application without a window.
    m_deps.mainExecutor->post([self] {
        if (self)
            self->openAuxiliaryWindowsOnce();
    });
    syncDrawableSize(size);
    applyPreserveAspect(preferences.outputWindowPreserveAspect.get());
    if (m_deps.renderEngine)
        m_deps.renderEngine->attachOutputSurface(m_deps.outputSurface);
    if (m_deps.setOutputWindowLevel)
        m_deps.setOutputWindowLevel(preferences.outputWindowAlwaysOnTop.get());
    if (m_deps.renderEngine)
        m_deps.renderEngine->setOnPerformanceUpdate([self](const RenderPerformanceSnapshot& snapshot) {
            if (!self)
                return;
            self->m_performanceSnapshot = snapshot;
            self->updateOverlay();
        });
    // With showOutputWindow off, the window closes itself as soon as it has appeared, through a
    // posted call.
    if (!preferences.showOutputWindow.get() && m_deps.closeOutputWindows) {
        auto close = m_deps.closeOutputWindows;
        m_deps.mainExecutor->post([close] { close(); });
    }

    m_subscriptions.push_back(
        preferences.outputWindowPreserveAspect.subscribeChanges([this](const bool& on) { applyPreserveAspect(on); }));
    m_subscriptions.push_back(preferences.outputWindowAlwaysOnTop.subscribeChanges([this](const bool& on) {
        if (m_deps.setOutputWindowLevel)
            m_deps.setOutputWindowLevel(on);
    }));
    m_subscriptions.push_back(preferences.showStatistics.subscribeChanges([this](const bool&) { updateOverlay(); }));
}

void OutputWindowView::openAuxiliaryWindowsOnce()
{
    if (m_didOpenAuxWindows)
        return;
    m_didOpenAuxWindows = true;
    if (m_deps.openWindow)
        m_deps.openWindow("library");
}

void OutputWindowView::syncDrawableSize(QSize size)
{
    m_deps.outputSurface->syncDrawableSize({static_cast<double>(size.width()), static_cast<double>(size.height())});
}

void OutputWindowView::applyPreserveAspect(bool on)
{
    // On forces fit scaling; off removes the override and leaves the surface's own scaling mode.
    m_deps.outputSurface->setScalingModeOverride(on ? std::optional(OutputScalingMode::fit) : std::nullopt);
}

void OutputWindowView::updateOverlay()
{
    // Clears the overlay only if one is set, so repeated updates with statistics off do not call
    // setOverlay each time.
    if (!m_deps.preferences.showStatistics.get() || !m_performanceSnapshot) {
        if (m_overlayImage) {
            m_overlayImage.reset();
            m_overlayText.clear();
            m_deps.outputSurface->setOverlay(std::nullopt);
        }
        return;
    }
    std::string text = formatStatisticsOverlay(*m_performanceSnapshot);
    // For example, two snapshots that format to the same text keep the existing image and skip
    // both render and setOverlay.
    if (m_overlayImage && text == m_overlayText)
        return;
    m_overlayImage = StatisticsOverlayImage::render(text);
    m_overlayText = std::move(text);
    // The image is placed kOverlayInset (8) drawable units from both the left and top edges.
    m_deps.outputSurface->setOverlay(SurfaceOverlay{m_overlayImage, kOverlayInset, kOverlayInset});
}

}  // namespace kel::rendering
