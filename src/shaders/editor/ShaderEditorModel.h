#pragma once

#include "platform/Observable.h"
#include "shaders/isf/ISFDocument.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kel::control {
class AppState;
}

namespace kel::shaders {

class ShaderPreviewSession;

enum class StatusKind { compileError, message };

// What the editor's status line shows: a compile error (red) or the editor's
// own message (orange).
struct StatusLine {
    std::string text;
    StatusKind kind = StatusKind::message;
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// The state and handlers of one shader editor, without widgets: the text
// being edited, its ISF document and control values, the editor's own
// message, and what the text does to the window's preview session, to the
// staged preview and to the slot. The view shows it and calls its handlers;
// `changed` tells the view to show it again.
//
// Main thread only. Owned by its ShaderEditorView; the central state outlives
// it (editor windows close before the central state shuts down). `source` is
// always kept with "\n" line breaks (normalizeLineBreaks), the form the code
// editor gives back.
class ShaderEditorModel {
public:
    using InputValues = std::map<std::string, InputValue, std::less<>>;

    static constexpr std::string_view kNotAShaderMessage =
        "Not recognised as a GLSL fragment shader \xE2\x80\x94 layer will render transparent.";
    static constexpr std::string_view kSaveFailedMessage = "Failed to save shader to library storage.";

    ShaderEditorModel(int slot, control::AppState& appState, std::shared_ptr<ShaderPreviewSession> preview,
                      std::string_view initialText);
    ~ShaderEditorModel();
    ShaderEditorModel(const ShaderEditorModel&) = delete;
    ShaderEditorModel& operator=(const ShaderEditorModel&) = delete;

    // The first call runs the change handling for the initial text; later
    // calls do nothing.
    void appear();
    // Before appear(): what the status line says about the opening, when
    // the initial text stands in for a slot's file that could not be taken
    // (too large); an edit clears it.
    void setOpeningMessage(std::optional<std::string> message);
    // Stops the preview session (idempotent): nothing is loaded or staged
    // afterwards.
    void disappear();

    // A new text (a user edit, an import, the text a save stored): nothing
    // when it equals `source`, else stored, handled and `changed` emitted.
    void setSource(std::string_view text);
    // Parses the header, puts every control back to its default, clears the
    // message and loads the text into the preview unless it is stopped. A
    // text over kMaxShaderTextBytes is neither parsed nor translated: the
    // preview is emptied and the message says the text is too large.
    void sourceDidChange(std::string_view text);

    InputValue currentValue(const ISFDocument::Input& input) const;
    // Stores the sanitised value and hands it to the preview.
    void inputValueDidChange(const InputValue& proposed, const ISFDocument::Input& input);
    void triggerEvent(const ISFDocument::Input& input);

    // Replaces the text with a regular file's UTF-8 content. False, with
    // nothing changed, for anything else (a folder or FIFO never blocks); a
    // file over the size limit is not read, and the message says so.
    bool importFile(const std::filesystem::path& path);

    // Stages this preview on every output, or ends its stage.
    void toggleStagePreview();
    // Whether the published staged preview is this editor's source.
    bool isStaged() const;

    // Stores the text (an ISF header with the control values as its
    // defaults) as the slot's shader; a text over the size limit is not
    // stored, and the message says why.
    void saveShader();

    // Canvas width / height; 1 without a height.
    double canvasAspectRatio() const;
    // The preview's compile error, else the editor's message, else the
    // preview's notice (its host is starved, or draws again), else none.
    std::optional<StatusLine> statusLine() const;

    int slot() const { return m_slot; }
    control::AppState& appState() const { return m_appState; }
    const std::shared_ptr<ShaderPreviewSession>& preview() const { return m_preview; }
    const std::string& source() const { return m_source; }
    const std::optional<std::string>& statusMessage() const { return m_statusMessage; }
    const std::optional<ISFDocument>& isfDocument() const { return m_isfDocument; }
    const InputValues& inputValues() const { return m_inputValues; }
    // After every change the view shows: text, document, values, message,
    // compile error, stage and canvas size.
    Signal<>& changed() { return m_changed; }

private:
    const int m_slot;
    control::AppState& m_appState;
    const std::shared_ptr<ShaderPreviewSession> m_preview;
    std::string m_source;
    std::optional<std::string> m_statusMessage;
    std::optional<std::string> m_openingMessage;
    std::optional<ISFDocument> m_isfDocument;
    InputValues m_inputValues;
    bool m_appeared = false;
    Signal<> m_changed;
    // Last members: they end before the state they touch.
    Subscription m_compileErrorSubscription;
    Subscription m_noticeSubscription;
    Subscription m_stagedSubscription;
    Subscription m_canvasWidthSubscription;
    Subscription m_canvasHeightSubscription;
};

}  // namespace kel::shaders
