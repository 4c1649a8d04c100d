/*
 * Builds the Library window's content: a slot model over the central state's library, layer status
 * and discovery objects, a drop handler and the grid view. It answers the grid's slot actions by
 * forwarding them to the central state or to the slot window presenters. A multi-file import goes
 * through the import planner, and a conflict opens a confirmation box whose result is matched to
 * the pending import by id, so a newer drop replaces it. Refused files and clearing the whole
 * library each get their own self-deleting box, held in a QPointer so that a closed box reads as
 * null.
 */
#include "library/ui/LibraryWindowView.h"

#include "control/AppState.h"
#include "library/LibrarySlot.h"
#include "library/LibraryStore.h"
#include "library/ui/LibraryDropHandler.h"
#include "library/ui/LibraryGridView.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/SlotWindowPresenting.h"
#include "platform/Uuid.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kel::library {

namespace {

const QString kConfirmImport = QStringLiteral("Confirm Import");
const QString kNotImported = QStringLiteral("Not Imported");
const QString kClearAllQuestion = QStringLiteral("Are you sure you want to clear the entire library?");

// A window-modal box that deletes itself when it is done. Both texts are
// plain: the import message holds file names.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& title, QWidget* parent)
{
    // The title also serves as the main text; the details go into the informative text.
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    // The box frees itself once closed, and the QPointer members that hold it then read null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

LibraryWindowView::LibraryWindowView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_deps(dependencies)
    , m_optionMonitor([this](bool held) { m_model->setOptionHeld(held); })
{
    control::AppState& state = m_deps.appState;
    m_model = std::make_unique<LibrarySlotModel>(state.libraryStore(), state.libraryLayerStatus(),
                                                 *state.ndiDiscovery(), *state.omtDiscovery());
    m_dropHandler = std::make_unique<LibraryDropHandler>(*this, *this, m_deps.importedFiles, m_deps.mainExecutor);
    m_grid = new LibraryGridView(*m_model, *this, this);
    m_grid->setDropHandler(m_dropHandler.get());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_grid);
}

LibraryWindowView::~LibraryWindowView()
{
    // The application-wide filter is removed first, so no key event calls into the model while the
    // members are destroyed.
    m_optionMonitor.stop();
    // The grid refers to the model and the drop handler, which are members
    // and would otherwise go before the children.
    delete m_grid;
    m_grid = nullptr;
}

int LibraryWindowView::widthForColumns(int columns)
{
    // The grid fills the view, without margins.
    return LibraryGridView::widthForColumns(columns);
}

void LibraryWindowView::showEvent(QShowEvent* event)
{
    m_optionMonitor.start();
    QWidget::showEvent(event);
}

void LibraryWindowView::hideEvent(QHideEvent* event)
{
    m_optionMonitor.stop();
    QWidget::hideEvent(event);
}

void LibraryWindowView::handleImport(const std::vector<std::filesystem::path>& files, int slot)
{
    if (!isLibrarySlot(slot))
        return;
    // A single file skips the planner and goes straight to assignAsset; a refusal is shown in the
    // same box that multi-file refusals use.
    if (files.size() == 1) {
        // A number at the start of a single file's name plays no part.
        if (auto refusal = m_deps.appState.assignAsset(slot, files.front()))
            showRefusals({*refusal});
        return;
    }
    const LibraryStore& store = m_deps.appState.libraryStore();
    LibraryImportPlanner::Plan plan =
        LibraryImportPlanner::plan(files, slot, [&store](int n) { return store.asset(n).has_value(); });
    // When nothing can be placed, nothing happens and no box opens.
    if (plan.placements.empty())
        return;
    std::optional<std::string> message = LibraryImportPlanner::conflictMessage(plan.conflict);
    if (!message) {
        importPlacements(plan.placements);
        return;
    }
    // A fresh UUID text names this import, so a box left over from an older import can tell that
    // it was replaced.
    confirmImport({makeUuidText(), std::move(*message), std::move(plan.placements)});
}

void LibraryWindowView::confirmImport(PendingImport pending)
{
    // A new conflicting drop cancels the import that still waits.
    const std::string id = pending.id;
    const QString message = QString::fromStdString(pending.message);
    m_pendingImport = std::move(pending);
    // Closing the old box emits its finished signal, but m_pendingImport already holds the new id,
    // so the old box imports nothing; swapping these steps would let it run.
    if (QMessageBox* previous = std::exchange(m_importBox, nullptr))
        previous->close();

    QMessageBox* box = makeBox(QMessageBox::Question, kConfirmImport, dialogParent());
    box->setInformativeText(message);
    // QMessageBox has no setter for the informative text's format, so its label is looked up by
    // Qt's internal object name; if that name is not found, the text keeps its default format.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* proceed = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(proceed);
    box->setEscapeButton(cancel);
    // Every way the box ends is Cancel unless "Continue" was pressed; an
    // import that was replaced meanwhile is not this box's to finish.
    connect(box, &QMessageBox::finished, this, [this, box, proceed, id] {
        if (!m_pendingImport || m_pendingImport->id != id)
            return;
        // The pending import is taken out before importing, so pendingImport() reads empty
        // whatever importPlacements then does.
        std::optional<PendingImport> pending = std::exchange(m_pendingImport, std::nullopt);
        if (box->clickedButton() == proceed)
            importPlacements(pending->placements);
    });
    m_importBox = box;
    box->open();
}

void LibraryWindowView::importPlacements(const std::vector<LibraryImportPlanner::Placement>& placements)
{
    if (auto refusals = m_deps.appState.importPlacements(placements); !refusals.empty())
        showRefusals(refusals);
}

void LibraryWindowView::showRefusals(const std::vector<ImportRefusal>& refusals)
{
    // Only the newest refusal box stays open; closing the older one also deletes it.
    if (QMessageBox* previous = std::exchange(m_refusalBox, nullptr))
        previous->close();
    QStringList lines;
    for (const auto& refusal : refusals)
        lines << QString::fromStdString(refusal.file.filename().string() + ": " + refusal.message);
    QMessageBox* box = makeBox(QMessageBox::Warning, kNotImported, dialogParent());
    box->setInformativeText(lines.join(QLatin1Char('\n')));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->addButton(QMessageBox::Ok);
    m_refusalBox = box;
    box->open();
}

void LibraryWindowView::importFiles(std::vector<std::filesystem::path> files, int slot)
{
    handleImport(files, slot);
}

void LibraryWindowView::swapSlots(int source, int target)
{
    // Swapping a slot with itself is not forwarded.
    if (!isLibrarySlot(source) || source == target || !isLibrarySlot(target))
        return;
    m_deps.appState.swapSlots(source, target);
}

void LibraryWindowView::clearSlot(int slot)
{
    if (!isLibrarySlot(slot))
        return;
    m_deps.appState.clearSlot(slot);
}

void LibraryWindowView::requestClearAll()
{
    // A second request while the box is open brings that box forward instead of opening another.
    if (m_clearAllBox) {
        m_clearAllBox->raise();
        m_clearAllBox->activateWindow();
        return;
    }
    QMessageBox* box = makeBox(QMessageBox::Warning, kClearAllQuestion, dialogParent());
    QPushButton* clear = box->addButton(QStringLiteral("Yes, Clear Library"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(QStringLiteral("No"), QMessageBox::RejectRole);
    // "No" is both the default and the escape button, so Return or Escape leaves the library as it
    // is.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        // The box is deleted later; a new request must not find it.
        m_clearAllBox = nullptr;
        m_isConfirmingClearAll = false;
        if (box->clickedButton() == clear)
            m_deps.appState.clearLibrary();
    });
    m_isConfirmingClearAll = true;
    m_clearAllBox = box;
    box->open();
}

void LibraryWindowView::editShader(int slot)
{
    m_deps.shaderEditor.open(slot);
}

void LibraryWindowView::configureNDI(int slot)
{
    m_deps.ndiConfiguration.present(slot);
}

void LibraryWindowView::configureOMT(int slot)
{
    m_deps.omtConfiguration.present(slot);
}

void LibraryWindowView::doubleClick(int slot)
{
    // Only shader, NDI and OMT slots open a window; empty, image and video slots do nothing on
    // double-click.
    const std::optional<rendering::MediaAsset> asset = m_deps.appState.libraryStore().asset(slot);
    if (!asset)
        return;
    switch (asset->kind()) {
    case rendering::MediaKind::shader: m_deps.shaderEditor.open(slot); break;
    case rendering::MediaKind::ndi: m_deps.ndiConfiguration.present(slot); break;
    case rendering::MediaKind::omt: m_deps.omtConfiguration.present(slot); break;
    case rendering::MediaKind::image:
    case rendering::MediaKind::video: break;
    }
}

QWidget* LibraryWindowView::dialogParent()
{
    // The top-level window, so each box is modal to the whole Library window rather than to this
    // widget alone.
    return window();
}

}  // namespace kel::library
