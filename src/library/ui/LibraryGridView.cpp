#include "library/ui/LibraryGridView.h"

#include "library/LibrarySlot.h"
#include "library/SlotDragPayload.h"
#include "library/ui/LibraryDropHandler.h"
#include "library/ui/LibrarySlotActions.h"
#include "library/ui/LibrarySlotMenu.h"
#include "library/ui/LibrarySlotDelegate.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/LibrarySlotTileGeometry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <chrono>

namespace kel::library {

namespace {
constexpr int kTileWidth = LibrarySlotTileGeometry::kWidth;
// A quarter row every 50 ms: about five rows a second.
constexpr int kDragScrollStep = LibraryGridView::kGridHeight / 4;
constexpr std::chrono::milliseconds kDragScrollInterval{50};
}  // namespace

LibraryGridView::LibraryGridView(LibrarySlotModel& model, LibrarySlotActions& actions, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_actions(actions)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSpacing(0);
    setGridSize(QSize(kGridWidth, kGridHeight));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's own drag and drop would reorder the rows; the grid drags
    // slots and takes drops itself.
    setDragEnabled(false);
    setDropIndicatorShown(false);
    // setViewMode and setMovement reset this, so it comes after them.
    viewport()->setAcceptDrops(true);
    viewport()->setBackgroundRole(QPalette::Window);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    m_delegate = new LibrarySlotDelegate(*this);
    setItemDelegate(m_delegate);
    setModel(&m_model);

    verticalScrollBar()->installEventFilter(this);
    updateViewportMargins();

    m_dragScrollTimer.setInterval(kDragScrollInterval);
    connect(&m_dragScrollTimer, &QTimer::timeout, this, [this] { scrollTowardDrag(); });
}

LibraryGridView::~LibraryGridView()
{
    verticalScrollBar()->removeEventFilter(this);
}

int LibraryGridView::columnsFor(int width)
{
    return std::max(1, (width - 2 * kInset + kSpacing) / kGridWidth);
}

int LibraryGridView::widthForColumns(int columns)
{
    const QStyle* style = QApplication::style();
    int scrollBar = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (style->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents))
        scrollBar += style->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing);
    return columns * kGridWidth - kSpacing + 2 * kInset + scrollBar;
}

LibraryTileCache& LibraryGridView::tileCache() const
{
    return m_delegate->cache();
}

void LibraryGridView::setDropTargetSlot(std::optional<int> slot)
{
    if (slot && !isLibrarySlot(*slot))
        slot.reset();
    if (slot == m_dropTargetSlot)
        return;
    repaintTile(std::exchange(m_dropTargetSlot, slot));
    repaintTile(m_dropTargetSlot);
}

std::optional<int> LibraryGridView::slotAt(const QPoint& viewportPosition) const
{
    const QModelIndex index = indexAt(viewportPosition);
    if (!index.isValid())
        return std::nullopt;
    return index.row() + 1;
}

QRect LibraryGridView::tileRect(int slot) const
{
    if (!isLibrarySlot(slot))
        return {};
    return visualRect(m_model.index(slot - 1));
}

TileState LibraryGridView::tileState(int slot) const
{
    return {m_hoveredSlot == slot, m_dropTargetSlot == slot};
}

void LibraryGridView::resizeEvent(QResizeEvent* event)
{
    updateViewportMargins();
    QListView::resizeEvent(event);
}

void LibraryGridView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        tileCache().clear();
        viewport()->update();
    }
    QListView::changeEvent(event);
}

bool LibraryGridView::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll bar coming or going changes the width the columns share.
    if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateViewportMargins();
    return QListView::eventFilter(watched, event);
}

void LibraryGridView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    setHoveredSlot(slotAt(position));
    if (m_pressedSlot && event->buttons().testFlag(Qt::LeftButton) &&
        (position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        const int slot = *std::exchange(m_pressedSlot, std::nullopt);
        startSlotDrag(slot, m_pressPosition);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void LibraryGridView::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    m_pressedSlot.reset();
    setFocusFromKeyboard(false);
    if (event->button() == Qt::LeftButton) {
        setHoveredSlot(slotAt(position));
        if (const std::optional<int> slot = menuButtonAt(position)) {
            openSlotMenu(*slot, viewport()->mapToGlobal(menuButtonRect(*slot).bottomLeft()));
            event->accept();
            return;
        }
        m_pressedSlot = slotAt(position);
        m_pressPosition = position;
    }
    QListView::mousePressEvent(event);
}

void LibraryGridView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressedSlot.reset();
    QListView::mouseReleaseEvent(event);
}

void LibraryGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class would emit activation signals; a double click here
    // only opens a slot's window.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint position = event->position().toPoint();
    const std::optional<int> slot = slotAt(position);
    if (slot && !menuButtonAt(position))
        m_actions.doubleClick(*slot);
}

void LibraryGridView::keyPressEvent(QKeyEvent* event)
{
    setFocusFromKeyboard(true);
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (!menuKey) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        const int slot = current.row() + 1;
        scrollTo(current);
        openSlotMenu(slot, viewport()->mapToGlobal(menuButtonRect(slot).bottomLeft()));
    }
}

void LibraryGridView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            const int slot = current.row() + 1;
            scrollTo(current);
            openSlotMenu(slot, viewport()->mapToGlobal(menuButtonRect(slot).bottomLeft()));
        }
        return;
    }
    if (const std::optional<int> slot = slotAt(viewport()->mapFromGlobal(event->globalPos())))
        openSlotMenu(*slot, event->globalPos());
}

QMimeData* LibraryGridView::slotDragMimeData(int slot)
{
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(slotDragPayload(slot)));
    return data;
}

QMenu* LibraryGridView::openSlotMenu(int slot, const QPoint& globalPosition)
{
    if (!isLibrarySlot(slot))
        return nullptr;
    if (m_openMenu)
        m_openMenu->close();
    QMenu* menu = LibrarySlotMenu::makeMenu(m_model.slotView(slot), m_actions, this);
    m_openMenu = menu;
    menu->popup(globalPosition);
    return menu;
}

void LibraryGridView::startSlotDrag(int slot, const QPoint& pressPosition)
{
    const QRect tile = tileRect(slot);
    // On the heap and never deleted here: an X11 target reads the data after
    // the drop, possibly after exec() returned; Qt deletes the drag when done.
    auto* drag = new QDrag(this);
    drag->setMimeData(slotDragMimeData(slot));
    drag->setPixmap(viewport()->grab(tile));
    drag->setHotSpot(pressPosition - tile.topLeft());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void LibraryGridView::followDrag(QDropEvent* event)
{
    const QPoint position = event->position().toPoint();
    const std::optional<int> slot = event->mimeData()->formats().isEmpty() ? std::nullopt : slotAt(position);
    setDropTargetSlot(slot);
    // A slot can be dragged onto one that is scrolled out of view.
    m_dragPosition = position;
    const int margin = autoScrollMargin();
    const bool inMargin = position.y() < margin || position.y() >= viewport()->height() - margin;
    if (inMargin && !event->mimeData()->formats().isEmpty()) {
        if (!m_dragScrollTimer.isActive())
            m_dragScrollTimer.start();
    } else {
        m_dragScrollTimer.stop();
    }
    if (!slot) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The base class handlers are left out on purpose: they would ask the model
// to take the drop and draw the view's own indicators.
void LibraryGridView::dragEnterEvent(QDragEnterEvent* event)
{
    followDrag(event);
    // Qt sends the further moves of a drag only to a widget that accepted its
    // enter. A drag coming from outside usually enters over the margin or a
    // gap; refusing it there would leave the grid blind to it, so no tile
    // would light up and the drop would be refused. Any drag with data is let
    // in; the move Qt sends right after the enter answers for this position.
    if (!event->mimeData()->formats().isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void LibraryGridView::dragMoveEvent(QDragMoveEvent* event)
{
    followDrag(event);
}

void LibraryGridView::scrollTowardDrag()
{
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    if (m_dragPosition.y() < autoScrollMargin())
        bar->setValue(before - kDragScrollStep);
    else
        bar->setValue(before + kDragScrollStep);
    if (bar->value() == before) {
        m_dragScrollTimer.stop();
        return;
    }
    // Another tile has come under the resting pointer.
    setDropTargetSlot(slotAt(m_dragPosition));
}

void LibraryGridView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dragScrollTimer.stop();
    setDropTargetSlot(std::nullopt);
    event->accept();
}

void LibraryGridView::dropEvent(QDropEvent* event)
{
    m_dragScrollTimer.stop();
    setDropTargetSlot(std::nullopt);
    const std::optional<int> slot = slotAt(event->position().toPoint());
    if (!slot || !m_dropHandler || !m_dropHandler->handleDrop(*event->mimeData(), *slot)) {
        event->ignore();
        return;
    }
    // Always a copy: a source that proposed a move (a file manager between
    // folders of one disk, or with Shift) would delete the file the library
    // now refers to.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The pointer can leave the viewport without leaving the grid (into the
// margins or onto the scroll bar), so the viewport's leave ends the hover.
bool LibraryGridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        setHoveredSlot(std::nullopt);
    return QListView::viewportEvent(event);
}

// Scrolling moves another tile under a pointer that stands still.
void LibraryGridView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    if (viewport()->underMouse())
        setHoveredSlot(slotAt(viewport()->mapFromGlobal(QCursor::pos())));
}

// QListView puts each tile 4 px inside its 116 × 92 grid cell, centred, at
// the cell's top, and starts a new row only when a further cell fits with a
// pixel to spare. The margins centre the block of columns between the 12 px
// insets: left 8 + half the leftover, right 8 + the other half − 1.
void LibraryGridView::updateViewportMargins()
{
    const QMargins current = viewportMargins();
    const int width = viewport()->width() + current.left() + current.right();
    const int columns = columnsFor(width);
    const int block = columns * kTileWidth + (columns - 1) * kSpacing;
    const int leftover = std::max(0, width - 2 * kInset - block);
    const int gridInset = (kGridWidth - kTileWidth) / 2;
    const QMargins wanted(kInset - gridInset + leftover / 2, kInset,
                          kInset - gridInset + (leftover + 1) / 2 - 1, kInset - 2 * gridInset);
    if (wanted != current)
        setViewportMargins(wanted);
}

void LibraryGridView::setHoveredSlot(std::optional<int> slot)
{
    if (slot == m_hoveredSlot)
        return;
    repaintTile(std::exchange(m_hoveredSlot, slot));
    repaintTile(m_hoveredSlot);
}

void LibraryGridView::focusInEvent(QFocusEvent* event)
{
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        m_focusFromKeyboard = true;
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        break;  // back where it was, shown as it was
    default:
        m_focusFromKeyboard = false;
        break;
    }
    QListView::focusInEvent(event);
    repaintFocusRing(currentIndex());
}

void LibraryGridView::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    repaintFocusRing(currentIndex());
}

void LibraryGridView::setFocusFromKeyboard(bool fromKeyboard)
{
    if (m_focusFromKeyboard == fromKeyboard)
        return;
    m_focusFromKeyboard = fromKeyboard;
    repaintFocusRing(currentIndex());
}

void LibraryGridView::repaintFocusRing(const QModelIndex& index)
{
    if (index.isValid())
        repaintTile(index.row() + 1);
}

void LibraryGridView::repaintTile(std::optional<int> slot)
{
    if (slot)
        viewport()->update(tileRect(*slot));
}

QRect LibraryGridView::menuButtonRect(int slot) const
{
    const QRect tile = tileRect(slot);
    if (tile.isEmpty())
        return {};
    return LibrarySlotTileGeometry::menuButton().toAlignedRect().translated(tile.topLeft());
}

std::optional<int> LibraryGridView::menuButtonAt(const QPoint& viewportPosition) const
{
    const std::optional<int> slot = slotAt(viewportPosition);
    if (slot && menuButtonRect(*slot).contains(viewportPosition))
        return slot;
    return std::nullopt;
}

}  // namespace kel::library
