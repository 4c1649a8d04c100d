/*
 * Holds the editor's shader text and the values of its ISF inputs for one slot, and passes each
 * change on to the preview session. Text from the editor or from an imported file enters through
 * setSource, which normalises line breaks and, on a real change, re-parses the document, resets
 * the input values to their defaults and reloads the preview unless it is stopped. Every change,
 * including preview errors, notices, staging and canvas size, is announced through m_changed. The
 * preview first receives the text in appear, and saveShader writes the current input values back
 * as defaults.
 */
#include "shaders/editor/ShaderEditorModel.h"

#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "platform/ReadWholeFile.h"
#include "platform/Utf8.h"
#include "rendering/RenderEngineControlling.h"
#include "shaders/editor/EditorText.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/text/ShaderFileText.h"
#include "shaders/translate/ShaderShim.h"

namespace kel::shaders {

ShaderEditorModel::ShaderEditorModel(int slot, control::AppState& appState,
                                     std::shared_ptr<ShaderPreviewSession> preview, std::string_view initialText)
    : m_slot(slot)
    , m_appState(appState)
    , m_preview(std::move(preview))
    , m_source(normalizeLineBreaks(initialText))
{
    // Each subscription skips the value current now: the view reads it when
    // it first shows the model.
    const auto emitChanged = [this](const auto&) { m_changed.emit(); };
    m_compileErrorSubscription = subscribeChanges<std::optional<std::string>>(m_preview->compileError(), emitChanged);
    m_noticeSubscription = subscribeChanges<std::optional<std::string>>(m_preview->notice(), emitChanged);
    m_stagedSubscription = subscribeChanges<std::shared_ptr<rendering::ShaderFrameSource>>(
        m_appState.stagedShaderPreviewSource(), emitChanged);
    m_canvasWidthSubscription = m_appState.preferences().canvasWidth.subscribeChanges(emitChanged);
    m_canvasHeightSubscription = m_appState.preferences().canvasHeight.subscribeChanges(emitChanged);
}

ShaderEditorModel::~ShaderEditorModel() = default;

void ShaderEditorModel::appear()
{
    // Only the first call loads the text into the preview; later calls change nothing.
    if (m_appeared)
        return;
    m_appeared = true;
    sourceDidChange(m_source);
    // A size refusal set by sourceDidChange takes precedence over the opening message.
    if (!m_statusMessage)
        m_statusMessage = std::move(m_openingMessage);
    m_changed.emit();
}

void ShaderEditorModel::setOpeningMessage(std::optional<std::string> message)
{
    m_openingMessage = std::move(message);
}

void ShaderEditorModel::disappear()
{
    m_preview->stop();
}

void ShaderEditorModel::setSource(std::string_view text)
{
    std::string normalized = normalizeLineBreaks(text);
    // An unchanged text returns without reloading or notifying, so text the editor hands back
    // after a write is not loaded again.
    if (normalized == m_source)
        return;
    m_source = std::move(normalized);
    sourceDidChange(m_source);
    m_changed.emit();
}

void ShaderEditorModel::sourceDidChange(std::string_view text)
{
    if (auto refusal = shaderSizeRefusal(text.size())) {
        // Neither parsed nor translated: the preview shows nothing, and the
        // status line says why.
        m_isfDocument.reset();
        m_inputValues.clear();
        m_statusMessage = std::move(refusal);
        // Nothing is sent to a stopped preview.
        if (!m_preview->isStopped())
            m_preview->shaderSource()->load(std::nullopt);
        return;
    }
    std::optional<ISFDocument> document;
    try {
        document = ISFDocument::parse(text);
    } catch (const ISFDocument::Failure&) {
        // The translation in loadSource fails with the same message, which
        // reaches the status line as the preview's compile error.
    }
    m_isfDocument = std::move(document);
    // Values set for the previous text are dropped: every input restarts at its default.
    m_inputValues.clear();
    if (m_isfDocument) {
        for (const auto& input : m_isfDocument->inputs)
            m_inputValues[input.name] = input.defaultValue;
    }
    m_statusMessage.reset();
    if (!m_preview->isStopped())
        m_preview->shaderSource()->loadSource(text);
}

InputValue ShaderEditorModel::currentValue(const ISFDocument::Input& input) const
{
    // An input missing from the map reads as its default.
    const auto it = m_inputValues.find(input.name);
    return it == m_inputValues.end() ? input.defaultValue : it->second;
}

void ShaderEditorModel::inputValueDidChange(const InputValue& proposed, const ISFDocument::Input& input)
{
    // The value stored and sent is the sanitised one, not the proposal.
    const InputValue value = input.sanitize(proposed);
    m_inputValues[input.name] = value;
    m_preview->shaderSource()->setInputValue(input.name, value);
    m_changed.emit();
}

void ShaderEditorModel::triggerEvent(const ISFDocument::Input& input)
{
    m_preview->shaderSource()->triggerEvent(input.name);
}

bool ShaderEditorModel::importFile(const std::filesystem::path& path)
{
    auto read = readRegularFileUpTo(path, kMaxShaderTextBytes);
    if (read && read->tooLarge) {
        m_statusMessage = shaderTooLargeMessage(*read->tooLarge);
        m_changed.emit();
        return false;
    }
    // A missing, unreadable or non-UTF-8 file fails without a status message.
    if (!read || !read->bytes || !isValidUtf8(*read->bytes))
        return false;
    setSource(*read->bytes);
    return true;
}

bool ShaderEditorModel::isStaged() const
{
    const auto& staged = m_appState.stagedShaderPreviewSource().get();
    // Staged only when the app's staged source is this preview's own source object, compared by
    // pointer.
    return staged && staged == m_preview->shaderSource();
}

void ShaderEditorModel::toggleStagePreview()
{
    // A stopped preview can be neither staged nor unstaged.
    if (m_preview->isStopped())
        return;
    const auto& source = m_preview->shaderSource();
    if (isStaged()) {
        m_appState.clearStagedShaderPreviewSource(source);
        return;
    }
    // Checked again as it goes on the outputs; this also lets a preview
    // that was stopped for overrunning its frame budget draw again.
    source->revet();
    m_appState.setStagedShaderPreviewSource(source);
    if (auto engine = m_appState.renderEngine())
        engine->setStagedShaderPreviewSource(source);
}

void ShaderEditorModel::saveShader()
{
    if (auto refusal = shaderSizeRefusal(m_source.size())) {
        m_statusMessage = std::move(refusal);
        m_changed.emit();
        return;
    }
    try {
        (void)ShaderShim::translate(m_source);
        m_statusMessage.reset();
    } catch (const ISFDocument::Failure&) {
        m_statusMessage = std::string(kNotAShaderMessage);
    }

    std::string text = m_source;
    if (m_isfDocument) {
        try {
            // Rewrites the text with the current input values as the inputs' defaults.
            text = m_isfDocument->updatingDefaults(m_inputValues);
        } catch (const ISFDocument::Failure& failure) {
            m_statusMessage = failure.message;
            m_changed.emit();
            return;
        }
    }

    if (m_appState.saveShaderSource(text, m_slot))
        setSource(text);
    else
        m_statusMessage = std::string(kSaveFailedMessage);
    m_changed.emit();
}

double ShaderEditorModel::canvasAspectRatio() const
{
    const auto& preferences = m_appState.preferences();
    const int height = preferences.canvasHeight.get();
    // A zero or negative height gives a ratio of 1 instead of being divided by.
    if (height <= 0)
        return 1.0;
    return static_cast<double>(preferences.canvasWidth.get()) / static_cast<double>(height);
}

std::optional<StatusLine> ShaderEditorModel::statusLine() const
{
    // Priority: the compile error first, then the model's own message, then the preview's notice.
    if (const auto& error = m_preview->compileError().get())
        return StatusLine{*error, StatusKind::compileError};
    if (m_statusMessage)
        return StatusLine{*m_statusMessage, StatusKind::message};
    // The preview's host is starved, or draws again after it was.
    if (const auto& notice = m_preview->notice().get())
        return StatusLine{*notice, StatusKind::message};
    return std::nullopt;
}

}  // namespace kel::shaders
