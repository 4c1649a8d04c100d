/*
 * Builds the editor window's content from its model: a splitter holding the GLSL editor and a
 * preview pane, then a divider and a toolbar. The model's changed notification is the only path
 * back to the widgets. On it, refresh copies the model's text into the editor only when it differs
 * from the last exchanged text, rebuilds or refreshes the ISF input controls, restyles the stage
 * button, and updates the status line and the preview's aspect ratio. Typing, import, stage, save,
 * control edits and triggers go straight to model calls, and the model is told it appeared on the
 * first show only.
 */
#include "shaders/ui/ShaderEditorView.h"

#include "platform/ui/CaptionFont.h"
#include "platform/ui/PopupEscapeGuard.h"
#include "rendering/ui/MetalOutputSurfaceView.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/ui/AspectRatioBox.h"
#include "shaders/ui/EditorColors.h"
#include "shaders/ui/EditorFonts.h"
#include "shaders/ui/GLSLTextEditor.h"
#include "shaders/ui/ISFInputControl.h"
#include "shaders/ui/ShaderStatusLine.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace kel::shaders {

namespace {

// Plain-text format, so the headline is never read as rich text.
QLabel* makeHeadline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(headlineFont());
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    return label;
}

}  // namespace

ShaderEditorView::ShaderEditorView(int slot, control::AppState& appState,
                                   std::shared_ptr<ShaderPreviewSession> preview, std::function<void()> close,
                                   const QString& initialText, Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_model(std::make_unique<ShaderEditorModel>(slot, appState, std::move(preview), initialText.toStdString()))
    , m_close(std::move(close))
    , m_chooseShaderFile(dependencies.chooseShaderFile ? std::move(dependencies.chooseShaderFile)
                                                       : ChooseShaderFile(&ShaderEditorView::chooseWithDialog))
{
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    // The model keeps the text with "\n" line breaks, as the editor gives it
    // back; the editor starts from that same text.
    m_exchangedText = QString::fromStdString(m_model->source());
    m_editor = new GLSLTextEditor(m_exchangedText, this);
    m_editor->setMinimumWidth(kMinimumCodeWidth);
    // m_exchangedText is updated before the model, so a refresh following setSource finds the
    // editor's own text and does not write it back.
    connect(m_editor, &GLSLTextEditor::textEdited, this, [this](const QString& text) {
        m_exchangedText = text;
        m_model->setSource(text.toStdString());
    });

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->addWidget(m_editor);
    m_splitter->addWidget(makePreviewPane(dependencies));
    // Non-collapsible panes keep the code's and the preview's minimum widths when the handle is
    // dragged.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    // These sizes only set a 3:2 ratio, which the splitter scales to its width: at 960 pixels that
    // is about 576 for the code and 384 for the preview, less the handle. The stretch factors keep
    // that ratio on resize.
    m_splitter->setSizes({3000, 2000});

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the splitter takes extra height; the divider and toolbar keep their natural heights.
    layout->addWidget(m_splitter, 1);
    layout->addWidget(divider);
    layout->addLayout(makeToolbar());

    // Subscribed only after every widget exists, since refresh touches all of them; the explicit
    // refresh then fills the widgets from the model's current state.
    m_modelChanged = m_model->changed().connect([this] { refresh(); });
    // The code editor takes focus, so typing starts there.
    m_editor->setFocus(Qt::OtherFocusReason);
    refresh();
}

ShaderEditorView::~ShaderEditorView() = default;

std::optional<std::filesystem::path> ShaderEditorView::chooseWithDialog(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Import Shader"), QString(),
                                                      QStringLiteral("Shaders (*.frag *.fs *.glsl)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

QWidget* ShaderEditorView::makePreviewPane(Dependencies& dependencies)
{
    auto* pane = new QWidget(this);
    pane->setMinimumWidth(kMinimumPreviewPaneWidth);
    auto* layout = new QVBoxLayout(pane);
    layout->setSpacing(8);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(makeHeadline(QStringLiteral("Live Preview"), pane));

    // The surface and device come from the session the model holds; the view only displays them.
    const auto& preview = m_model->preview();
    m_previewBox = new AspectRatioBox(pane);
    m_previewView = new rendering::MetalOutputSurfaceView(preview->outputSurface(), preview->metalDevice(),
                                                          dependencies.mainExecutor);
    m_previewBox->setChild(m_previewView);
    layout->addWidget(m_previewBox, 1);

    m_controlsArea = new QScrollArea(pane);
    // A permanent vertical bar keeps the content width from changing when the controls begin to
    // scroll. With horizontal scrolling off, the controls follow the pane's width.
    m_controlsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_controlsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_controlsArea->setWidgetResizable(true);
    m_controlsArea->setMaximumHeight(kMaximumControlsHeight);
    // Hidden until refreshControls finds at least one input.
    m_controlsArea->hide();
    layout->addWidget(m_controlsArea);
    return pane;
}

QLayout* ShaderEditorView::makeToolbar()
{
    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(10);
    toolbar->setContentsMargins(10, 10, 10, 10);

    m_importButton = new QPushButton(QStringLiteral("Import\u2026"), this);
    connect(m_importButton, &QPushButton::clicked, this, [this] { importFromFile(); });
    m_stageButton = new QPushButton(QStringLiteral("Stage Preview"), this);
    connect(m_stageButton, &QPushButton::clicked, this, [this] { m_model->toggleStagePreview(); });
    m_statusLine = new ShaderStatusLine(this);
    m_saveButton = new QPushButton(QStringLiteral("Save"), this);
    // QKeySequence::Save is the platform's save chord, and QKeySequence::Cancel makes Escape press
    // Close.
    m_saveButton->setShortcut(QKeySequence::Save);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { m_model->saveShader(); });
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setShortcut(QKeySequence::Cancel);
    // Escape on an open choice list or menu closes only that.
    PopupEscapeGuard::install();
    // m_close may be empty; the presenter's closer only closes a window that still exists.
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        if (m_close)
            m_close();
    });

    toolbar->addWidget(m_importButton, 0, Qt::AlignVCenter);
    toolbar->addWidget(m_stageButton, 0, Qt::AlignVCenter);
    // The status line takes the free width between the left buttons and Save, so long messages
    // wrap there.
    toolbar->addWidget(m_statusLine, 1, Qt::AlignVCenter);
    toolbar->addStretch();
    toolbar->addWidget(m_saveButton, 0, Qt::AlignVCenter);
    toolbar->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    return toolbar;
}

void ShaderEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows after a hide do not call appear again; the matching disappear comes from the
    // window's close event.
    if (m_appeared)
        return;
    m_appeared = true;
    m_model->appear();
}

void ShaderEditorView::importFromFile()
{
    // A cancelled choice (nullopt) leaves the model untouched.
    if (const auto path = m_chooseShaderFile(this))
        m_model->importFile(*path);
}

void ShaderEditorView::refresh()
{
    const QString source = QString::fromStdString(m_model->source());
    // Typing makes these equal, so setText runs only for changes made inside the model.
    if (source != m_exchangedText) {
        m_exchangedText = source;
        m_editor->setText(source);
    }
    refreshControls();
    refreshStageButton();
    m_statusLine->setStatus(m_model->statusLine());
    m_previewBox->setAspectRatio(m_model->canvasAspectRatio());
}

void ShaderEditorView::refreshControls()
{
    const auto& document = m_model->isfDocument();
    // A missing ISF document counts as having no inputs.
    const std::vector<ISFDocument::Input> inputs = document ? document->inputs : std::vector<ISFDocument::Input>{};
    // With the same inputs, the existing controls keep their widgets and only reread their values
    // through their bindings.
    if (inputs == m_shownInputs) {
        for (auto* control : m_controls)
            control->refresh();
        return;
    }
    m_shownInputs = inputs;
    // The pointers are dropped before the old content is deleted, since the controls are its
    // children and go with it.
    m_controls.clear();
    delete m_controlsArea->takeWidget();
    if (inputs.empty()) {
        m_controlsArea->hide();
        return;
    }

    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(12);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(makeHeadline(QStringLiteral("Shader Controls"), content));
    for (const auto& input : inputs) {
        // Each binding captures its input by value, so the control keeps addressing the same input
        // whatever m_shownInputs later holds.
        ISFInputControl::ValueBinding binding{
            .get = [this, input] { return m_model->currentValue(input); },
            .set = [this, input](const InputValue& value) { m_model->inputValueDidChange(value, input); },
        };
        auto* control = new ISFInputControl(input, std::move(binding), [this, input] { m_model->triggerEvent(input); },
                                            content);
        m_controls.push_back(control);
        layout->addWidget(control);
    }
    auto* caption = new QLabel(QStringLiteral("Save stores these values as the shader\u2019s defaults."), content);
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    caption->setFont(captionFont());
    caption->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(caption);
    m_controlsArea->setWidget(content);

    // As high as the content needs, up to the limit; beyond it the content
    // scrolls.
    const int frame = 2 * m_controlsArea->frameWidth();
    // For example, a content hint of 150 with a one-pixel frame gives 152; a hint of 400 is held
    // at 220 and the rest scrolls.
    m_controlsArea->setFixedHeight(std::min(kMaximumControlsHeight, content->sizeHint().height() + frame));
    m_controlsArea->show();
}

void ShaderEditorView::refreshStageButton()
{
    // The label and the blue text mark the active state; turning it off resets the whole palette
    // rather than only the text colour.
    const bool staged = m_model->isStaged();
    m_stageButton->setText(staged ? QStringLiteral("Stage Preview Active") : QStringLiteral("Stage Preview"));
    if (staged) {
        QPalette colours = m_stageButton->palette();
        colours.setColor(QPalette::ButtonText, EditorColors::blue());
        m_stageButton->setPalette(colours);
    } else {
        m_stageButton->setPalette(QPalette());  // the inherited button text colour again
    }
}

}  // namespace kel::shaders
