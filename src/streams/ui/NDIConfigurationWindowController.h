#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace kel::streams {
class NDIConfigurationModel;
class NDISourceDiscovery;
class SourceSlotEditing;
}  // namespace kel::streams

namespace kel::streams::ui {

class NDIConfigurationPresenter;
class NDIConfigurationView;

// The NDI source window of one library slot, "NDI Video — Slot n": titled,
// closable and minimisable, fixed at 620 × 430, no menu bar. It owns its
// model and holds its view as its only child. Every way of closing goes
// through closeEvent, which calls onClose; Qt then deletes the window later
// (WA_DeleteOnClose), never inside the event, and model, view and preview go
// with it.
//
// GUI thread only. Made only by NDIConfigurationPresenter, which keeps it in
// its table until it closes; `editing` outlives it.
class NDIConfigurationWindowController final : public QWidget {
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 430;

    ~NDIConfigurationWindowController() override;

    // Absent at construction; set by the presenter.
    std::function<void()> onClose;

    NDIConfigurationModel& model() const { return *m_model; }
    NDIConfigurationView* view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class NDIConfigurationPresenter;
    NDIConfigurationWindowController(int slot, SourceSlotEditing& editing,
                                     std::shared_ptr<NDISourceDiscovery> discovery);

    std::unique_ptr<NDIConfigurationModel> m_model;
    NDIConfigurationView* m_view = nullptr;
};

}  // namespace kel::streams::ui
