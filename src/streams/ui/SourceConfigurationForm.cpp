/*
 * Lays out the form shared by both source windows, top to bottom: picker row, preview frame,
 * status line, caption, divider and buttons. Setters such as showRows, showReceiver and showStatus
 * redraw parts of it without reporting anything back. Operator actions leave only through the
 * picked and saveRequested callbacks and through closing the enclosing window. The preview widget
 * is created lazily inside a stacked layout that switches between it and a placeholder.
 */
#include "streams/ui/SourceConfigurationForm.h"

#include "platform/ui/CaptionFont.h"
#include "platform/ui/PopupEscapeGuard.h"
#include "platform/ui/SystemSymbols.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kel::streams::ui {

namespace {

// The NDI vendor's public site, where the runtime comes from.
constexpr const char* kVendorSite = "https://ndi.video/";
// A closed picker shows at least this many characters and elides the rest.
constexpr int kPickerMinimumCharacters = 24;
// Secondary text on the preview frame, which is black in every palette: the
// palette's own secondary colours are meant for the window background and
// vanish on black in a light palette.
const QColor kSecondaryOnBlack(255, 255, 255, 140);

// Plain text in the secondary colour, wrapped; never widens the window.
QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A wrapped label's minimum size would otherwise follow its longest word.
    label->setMinimumWidth(1);
    // The secondary colour comes from the palette's placeholder role.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString fromNetwork(const std::string& text)
{
    // Invalid UTF-8 becomes replacement characters.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SourceConfigurationForm::SourceConfigurationForm(Texts texts, SourcePreviewView::ReleaseLater releaseLater,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_texts(std::move(texts))
    , m_releaseLater(std::move(releaseLater))
{
    // 580 by 390 fits inside the window's fixed 620 by 430.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(kSpacing);
    root->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    root->setAlignment(Qt::AlignLeading);

    // The picker row.
    auto* pickerRow = new QHBoxLayout();
    auto* label = new QLabel(m_texts.sourceLabel, this);
    label->setTextFormat(Qt::PlainText);
    m_picker = new QComboBox(this);
    m_picker->setAccessibleName(m_texts.sourceLabel);
    // The NDI form allows 430 pixels and the OMT form 520; the expanding policy grows the box only
    // up to this cap.
    m_picker->setMaximumWidth(m_texts.pickerMaxWidth);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(kPickerMinimumCharacters);
    m_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Whole names in the open list; the closed box elides them.
    m_picker->view()->setTextElideMode(Qt::ElideNone);
    // The buddy lets the label pass focus to the picker.
    label->setBuddy(m_picker);
    pickerRow->addWidget(label);
    pickerRow->addWidget(m_picker, 1);
    // Only the NDI form sets vendorLink; the link opens in the system browser.
    if (m_texts.vendorLink) {
        auto* link = new QLabel(QStringLiteral("<a href=\"%1\">NDI®</a>").arg(QLatin1String(kVendorSite)), this);
        link->setTextFormat(Qt::RichText);
        link->setOpenExternalLinks(true);
        link->setFont(captionFont());
        link->setAccessibleName(QStringLiteral("NDI®"));
        pickerRow->addWidget(link);
    }
    pickerRow->addStretch(0);
    root->addLayout(pickerRow);
    // activated fires only on operator choice, never on the programmatic changes in showRows. The
    // "No selection" item has no data, so its invalid QVariant maps to nullopt; every other item
    // yields its stored bytes unchanged.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QVariant key = m_picker->itemData(index);
        if (!picked)
            return;
        if (!key.isValid())
            picked(std::nullopt);
        else {
            const QByteArray bytes = key.toByteArray();
            picked(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
    });

    // The preview area.
    auto* previewFrame = new QFrame(this);
    previewFrame->setObjectName(QStringLiteral("sourcePreviewFrame"));
    // The object-name selector keeps the black background and rounded corners from spreading to
    // the frame's children.
    previewFrame->setStyleSheet(
        QStringLiteral("#sourcePreviewFrame { background-color: black; border-radius: %1px; }")
            .arg(static_cast<int>(SourcePreviewView::kCornerRadius)));
    previewFrame->setMinimumHeight(kPreviewMinimumHeight);
    previewFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_stack = new QStackedLayout(previewFrame);
    m_previewPage = new QWidget(previewFrame);
    auto* previewLayout = new QVBoxLayout(m_previewPage);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(m_texts.placeholder, previewFrame);
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setAlignment(Qt::AlignCenter);
    QPalette onBlack = m_placeholder->palette();
    // All three colour groups are set so the placeholder keeps the same colour when the window is
    // inactive or disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        onBlack.setColor(group, QPalette::WindowText, kSecondaryOnBlack);
    m_placeholder->setPalette(onBlack);
    m_placeholder->setAccessibleName(m_texts.placeholder);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_previewPage);
    // The placeholder starts on top, since there is no receiver yet and m_preview is still null.
    m_stack->setCurrentWidget(m_placeholder);
    root->addWidget(previewFrame, 1);

    // The status line: hidden, and taking no space, unless there is a status.
    m_statusLine = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(m_statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    m_statusSymbol = new QLabel(m_statusLine);
    m_statusSymbol->setAlignment(Qt::AlignTop);
    m_statusText = secondaryLabel(QString(), m_statusLine);
    m_statusText->setAccessibleName(QStringLiteral("Status"));
    statusLayout->addWidget(m_statusSymbol);
    statusLayout->addWidget(m_statusText, 1);
    m_statusLine->hide();
    root->addWidget(m_statusLine);

    auto* caption = secondaryLabel(
        QStringLiteral("Save applies the selected source. Closing without saving leaves the slot unchanged."), this);
    caption->setFont(captionFont());
    root->addWidget(caption);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setAccessibleName(QStringLiteral("Save"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAccessibleName(QStringLiteral("Close"));
    // Neither is a default button: Return in the picker saves nothing.
    for (auto* button : {save, close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    root->addLayout(buttons);
    const auto requestSave = [this] {
        if (saveRequested)
            saveRequested();
    };
    // window() is the enclosing source window, so Close goes through its closeEvent and onClose
    // like any other close.
    const auto requestClose = [this] { window()->close(); };
    connect(save, &QPushButton::clicked, this, requestSave);
    connect(close, &QPushButton::clicked, this, requestClose);
    // Shortcuts of their own rather than the buttons': a button's shortcut
    // animates a click and acts a moment later.
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, requestSave);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, requestClose);
    // Escape on the open picker closes only its list.
    PopupEscapeGuard::install();
}

void SourceConfigurationForm::showRows(const std::vector<PickerRow>& rows, const std::optional<std::string>& selected)
{
    // Clearing and refilling would otherwise emit index changes while nothing was picked.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("No selection"));
    // For rows with keys a and b and a selection of b, b is added as item 2, so the current index
    // becomes 2. A key missing from the rows leaves index 0, "No selection". With duplicate keys
    // the last match wins.
    int current = 0;
    for (const auto& row : rows) {
        m_picker->addItem(fromNetwork(row.text),
                          QByteArray(row.key.data(), static_cast<qsizetype>(row.key.size())));
        if (selected && row.key == *selected)
            current = m_picker->count() - 1;
    }
    m_picker->setCurrentIndex(current);
}

void SourceConfigurationForm::showReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver)
{
    // A non-null receiver builds the preview on first use and swaps the receiver on later calls;
    // either way the preview page comes to the front.
    if (receiver) {
        if (!m_preview) {
            // The preview is created inside the preview page, which already has a vertical layout.
            m_preview = new SourcePreviewView(std::move(receiver), m_releaseLater, m_previewPage);
            m_preview->setAccessibleName(QStringLiteral("Preview"));
            m_previewPage->layout()->addWidget(m_preview);
        } else {
            m_preview->setReceiver(std::move(receiver));
        }
        m_stack->setCurrentWidget(m_previewPage);
        return;
    }
    // Switching the stack hides the preview page and the preview inside it, so its hideEvent stops
    // the frame timer.
    m_stack->setCurrentWidget(m_placeholder);
    if (m_preview)
        m_preview->setReceiver(nullptr);
}

bool SourceConfigurationForm::isShowingPreview() const
{
    return m_stack->currentWidget() == m_previewPage;
}

void SourceConfigurationForm::showStatus(const NetworkRuntimeStatus& status, bool listEmpty)
{
    // There are three cases. An unavailable runtime shows its own text as a warning. Otherwise an
    // empty list shows the configured note with the other symbol. Otherwise the line is hidden and
    // takes no space.
    if (!status.isAvailable()) {
        m_statusText->setText(fromNetwork(status.statusText()));
        m_statusIsWarning = true;
    } else if (listEmpty) {
        m_statusText->setText(m_texts.noSources);
        m_statusIsWarning = false;
    } else {
        m_statusLine->hide();
        return;
    }
    // The symbol is refreshed before showing because the warning flag may have changed.
    updateStatusSymbol();
    m_statusLine->show();
}

void SourceConfigurationForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The symbol's pixmap has its colour baked in, so a palette change has to redraw it.
    if (event->type() == QEvent::PaletteChange)
        updateStatusSymbol();
}

void SourceConfigurationForm::updateStatusSymbol()
{
    // The symbol is drawn as a square as tall as one line of status text; for a font 16 pixels
    // high it becomes a 16-pixel symbol at the screen's pixel ratio.
    const int side = m_statusText->fontMetrics().height();
    m_statusSymbol->setPixmap(symbolPixmap(m_statusIsWarning ? SystemSymbol::exclamationMarkTriangle
                                                             : SystemSymbol::wifiSlash,
                                           side, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
}

}  // namespace kel::streams::ui
