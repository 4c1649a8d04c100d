#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace kel::streams {
class OMTConfigurationModel;
class OMTSourceDiscovery;
class SourceSlotEditing;
}  // namespace kel::streams

namespace kel::streams::ui {

class OMTConfigurationPresenter;
class OMTConfigurationView;

// The OMT source window of one library slot, "OMT Video — Slot n": titled,
// closable and minimisable, fixed at 620 × 430, no menu bar. It owns its
// model and holds its view as its only child. Every way of closing goes
// through closeEvent, which calls onClose; Qt then deletes the window later
// (WA_DeleteOnClose), never inside the event, and model, view and preview go
// with it.
//
// GUI thread only. Made only by OMTConfigurationPresenter, which keeps it in
// its table until it closes; `editing` outlives it.
class OMTConfigurationWindowController final : public QWidget {
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 430;

    ~OMTConfigurationWindowController() override;

    // Absent at construction; set by the presenter.
    std::function<void()> onClose;

    OMTConfigurationModel& model() const { return *m_model; }
    OMTConfigurationView* view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class OMTConfigurationPresenter;
    OMTConfigurationWindowController(int slot, SourceSlotEditing& editing,
                                     std::shared_ptr<OMTSourceDiscovery> discovery);

    std::unique_ptr<OMTConfigurationModel> m_model;
    OMTConfigurationView* m_view = nullptr;
};

}  // namespace kel::streams::ui
