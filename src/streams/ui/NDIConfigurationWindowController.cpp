/*
 * Builds the top-level NDI source window for one slot. It makes the model first, then the view on
 * it, inside a margin-free layout. On teardown it deletes the view before the model, and on close
 * it tells the presenter through onClose.
 */
#include "streams/ui/NDIConfigurationWindowController.h"

#include "streams/config/NDIConfigurationModel.h"
#include "streams/ui/NDIConfigurationView.h"
#include "streams/ui/SourceWindowPlacement.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace kel::streams::ui {

NDIConfigurationWindowController::NDIConfigurationWindowController(int slot, SourceSlotEditing& editing,
                                                                   std::shared_ptr<NDISourceDiscovery> discovery)
    : QWidget(nullptr, kSourceWindowFlags)
    , m_model(std::make_unique<NDIConfigurationModel>(slot, editing, std::move(discovery)))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(sourceWindowTitle(QStringLiteral("NDI Video"), slot));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    // Zero margins leave spacing to the form's own 18-pixel margins.
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new NDIConfigurationView(*m_model, editing, this);
    layout->addWidget(m_view);
}

// Without the explicit delete, QWidget's destructor would delete the view as a child only after
// m_model, a member, had already been destroyed.
NDIConfigurationWindowController::~NDIConfigurationWindowController()
{
    // The view subscribes to the model and its preview hands receivers to
    // the model's seam: it goes first.
    delete m_view;
    // view() returns null for the rest of the teardown.
    m_view = nullptr;
}

void NDIConfigurationWindowController::closeEvent(QCloseEvent* event)
{
    if (onClose)
        onClose();
    // Accepting lets the close go ahead, so WA_DeleteOnClose schedules the deletion.
    event->accept();
}

}  // namespace kel::streams::ui
