#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "streams/config/SourcePreviewContext.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kel {
class PixelBuffer;
}

namespace kel::streams::ui {

// A live preview of one network source: 30 times a second, while shown, it
// draws the receiver's newest frame fitted over black on the process's
// preview context (SourcePreviewContext) and paints a copy of that picture,
// clipped to a rounded rectangle. Without a receiver, without a frame yet,
// or without a preview context it shows black. It never goes through the
// render engine, so the show's outputs do not pay for it.
//
// GUI thread only; a child of its source window. Every receiver reference it
// lets go (on setReceiver and at destruction) goes to `releaseLater`, never
// dropped here: a receiver's teardown waits for its capture thread.
class SourcePreviewView final : public QWidget {
public:
    using ReleaseLater = std::function<void(std::shared_ptr<const void>)>;
    static constexpr int kFrameIntervalMs = 33;
    static constexpr qreal kCornerRadius = 8;

    SourcePreviewView(std::shared_ptr<rendering::ReceiverFrameSource> receiver, ReleaseLater releaseLater,
                      QWidget* parent = nullptr);
    ~SourcePreviewView() override;

    // From the next frame on the view shows the new receiver's frames.
    void setReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver);
    const std::shared_ptr<rendering::ReceiverFrameSource>& receiver() const { return m_receiver; }

    bool isTimerRunning() const { return m_timer.isActive(); }
    // The picture painted last (null before the first frame); for tests.
    const QImage& image() const { return m_image; }
    // Frames drawn since construction; for tests.
    int framesDrawn() const { return m_framesDrawn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void renderFrame();

    std::shared_ptr<rendering::ReceiverFrameSource> m_receiver;
    ReleaseLater m_releaseLater;
    QTimer m_timer;
    SourcePreviewTarget m_target;
    // The buffer under m_image; the image never outlives it.
    std::shared_ptr<const PixelBuffer> m_shown;
    QImage m_image;
    int m_framesDrawn = 0;
};

using NDIPreviewView = SourcePreviewView;
using OMTPreviewView = SourcePreviewView;

}  // namespace kel::streams::ui
