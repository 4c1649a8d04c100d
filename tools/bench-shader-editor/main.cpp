// What typing costs in the shader editor: a plain QPlainTextEdit, the GLSL
// editor with its highlighter and binding, the whole editor view (its model
// parses and translates at every keystroke), and parse plus translation
// alone, on one deterministic 200 KB shader. Keystrokes alternate a letter
// and Backspace, so the text keeps its size. Opening is timed to the first
// paint, which colours the lines in view; the time the editors then take to
// colour the rest while idle is printed on its own line.
//
//   bench-shader-editor [--keys N]
#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "platform/DeferredRelease.h"
#include "platform/MainTimer.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "shaders/isf/ISFDocument.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/translate/ShaderShim.h"
#include "shaders/ui/GLSLSyntaxHighlighter.h"
#include "shaders/ui/GLSLTextEditor.h"
#include "shaders/ui/ShaderEditorView.h"
#include "shaders/vet/ShaderVetting.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kel::bench::percentile;

constexpr int kWarmUp = 20;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// About 200 KB of valid main-mode GLSL in which all six colouring rules
// fire: distinct eight-line functions mixing keywords, types, built-ins and
// numbers, a #define every 50 lines, line comments, one-line block comments,
// a multi-line block comment every 200 lines, and main at the end.
std::string makeShader()
{
    std::string text;
    int lines = 0;
    const auto line = [&](const std::string& content) {
        text += content;
        text += '\n';
        ++lines;
        if (lines % 50 == 0)
            text += "#define K" + std::to_string(lines) + " " + std::to_string(lines % 7) + ".5\n", ++lines;
        if (lines % 200 == 0)
            text += "/* a longer note\n   over two lines */\n", lines += 2;
    };
    int function = 0;
    while (text.size() < 200 * 1024) {
        const std::string n = std::to_string(function);
        line("// helper " + n + ": a wave with its own phase");
        line("float wave" + n + "(vec2 p, float t) {");
        line("    float a = sin(p.x * " + std::to_string(function % 13 + 1) + ".0 + t) * 0.5; /* phase */");
        line("    vec3 c = mix(vec3(0.1, 0.2, 0.3), vec3(1.0), fract(t * 0." + std::to_string(function % 9 + 1) + "));");
        line("    for (int i = 0; i < 3; i++) { a += cos(float(i) * 1.5 + p.y) * 0.25; }");
        line("    if (a > 1.0) { return clamp(a, 0.0, 1.0) * length(c); }");
        line("    return smoothstep(0.0, 1.0, abs(a)) + dot(c, vec3(0.299, 0.587, 0.114));");
        line("}");
        ++function;
    }
    text += "void main() {\n"
            "    vec2 uv = gl_FragCoord.xy / vec2(640.0, 360.0);\n"
            "    gl_FragColor = vec4(vec3(wave0(uv, 1.0)), 1.0);\n"
            "}\n";
    return text;
}

// Vetting that passes every text at once: no helper process runs.
class PassingVetting final : public kel::shaders::ShaderVetting {
public:
    std::shared_ptr<kel::shaders::VetTicket> request(const kel::shaders::VetSubject&) override
    {
        auto ticket = std::make_shared<kel::shaders::VetTicket>();
        ticket->resolve(kel::shaders::VetVerdict::passed());
        return ticket;
    }
};

struct Figures {
    double openMs = 0;
    std::vector<double> keyMs;
    double blocksPerKey = -1;
};

// Puts the caret at the start of the comment line nearest the middle.
void caretInMiddleComment(QPlainTextEdit& editor)
{
    QTextBlock block = editor.document()->findBlockByNumber(editor.document()->blockCount() / 2);
    while (block.isValid() && !block.text().startsWith(QStringLiteral("// helper")))
        block = block.next();
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    editor.setFocus();
}

// One keystroke: a letter or Backspace, then the events and a synchronous
// repaint of the viewport.
double keystroke(QPlainTextEdit& editor, int index)
{
    const auto start = Clock::now();
    if (index % 2 == 0)
        QTest::keyClick(&editor, Qt::Key_X);
    else
        QTest::keyClick(&editor, Qt::Key_Backspace);
    QCoreApplication::processEvents();
    editor.viewport()->repaint();
    return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int keys = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--keys" && i + 1 < argc)
            keys = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench-shader-editor [--keys N]\n");
            return 2;
        }
    }
    if (keys < 2 || keys > 100000) {
        std::fprintf(stderr, "bench-shader-editor: --keys takes 2 to 100000\n");
        return 2;
    }

    const std::string text = makeShader();
    const QString qtext = QString::fromStdString(text);
    try {
        (void)kel::shaders::ShaderShim::translate(text);
    } catch (const kel::shaders::ISFDocument::Failure& failure) {
        std::fprintf(stderr, "bench-shader-editor: the generated text does not translate: %s\n",
                     failure.message.c_str());
        return 1;
    }

    // (A) plain editor.
    QWidget plainWindow;
    plainWindow.resize(960, 600);
    auto* plain = new QPlainTextEdit(&plainWindow);
    plain->resize(960, 600);
    plainWindow.show();
    // (B) the GLSL editor with a receiver converting each text as the binding does.
    QWidget glslWindow;
    glslWindow.resize(960, 600);
    kel::shaders::GLSLTextEditor* glsl = nullptr;
    std::size_t received = 0;
    // (C) the whole view over a central state without engine.
    kel::MemoryUserDefaults defaults;
    kel::preferences::AppPreferences preferences(defaults);
    auto executor = std::make_shared<kel::QtMainExecutor>();
    kel::QtMainTimer timer;
    auto release = std::make_shared<kel::DeferredRelease>();
    auto state = kel::control::AppState::create({.preferences = preferences,
                                                 .persistence = nullptr,
                                                 .controlPersistence = nullptr,
                                                 .mainExecutor = executor,
                                                 .mainTimer = timer,
                                                 .deferredRelease = release});
    kel::shaders::ShaderMediaSource::Options options;
    options.vetting = std::make_shared<PassingVetting>();
    options.hosts = kel::shaders::ShaderHostService::create({});
    auto session = kel::shaders::ShaderPreviewSession::create(state, executor, options);
    std::unique_ptr<kel::shaders::ShaderEditorView> view;

    Figures figures[4];
    {
        auto start = Clock::now();
        plain->setPlainText(qtext);
        plain->viewport()->repaint();
        figures[0].openMs = millisecondsSince(start);

        start = Clock::now();
        glsl = new kel::shaders::GLSLTextEditor(qtext, &glslWindow);
        glsl->resize(960, 600);
        glslWindow.show();
        glsl->viewport()->repaint();
        figures[1].openMs = millisecondsSince(start);
        QObject::connect(glsl, &kel::shaders::GLSLTextEditor::textEdited,
                         [&received](const QString& edited) { received += edited.toStdString().size(); });

        start = Clock::now();
        view = std::make_unique<kel::shaders::ShaderEditorView>(
            1, *state, session, [] {}, qtext,
            kel::shaders::ShaderEditorView::Dependencies{executor, [](QWidget*) { return std::nullopt; }});
        view->resize(960, 600);
        view->show();
        QCoreApplication::processEvents();
        view->editor()->viewport()->repaint();
        figures[2].openMs = millisecondsSince(start);
    }
    // Off-screen blocks are coloured in idle slices after the first paint;
    // that work ends before typing starts, so it is not counted as typing.
    double colouredMs = 0;
    {
        const auto start = Clock::now();
        while (glsl->highlighter()->hasPendingBlocks() || view->editor()->highlighter()->hasPendingBlocks())
            QCoreApplication::processEvents();
        colouredMs = millisecondsSince(start);
    }
    caretInMiddleComment(*plain);
    caretInMiddleComment(*glsl);
    caretInMiddleComment(*view->editor());

    std::uint64_t glslBlocks = 0;
    std::uint64_t viewBlocks = 0;
    for (int i = 0; i < kWarmUp + keys; ++i) {
        const bool timed = i >= kWarmUp;
        const double a = keystroke(*plain, i);
        const auto glslBefore = glsl->highlighter()->highlightedBlocks();
        const double b = keystroke(*glsl, i);
        const auto viewBefore = view->editor()->highlighter()->highlightedBlocks();
        const double c = keystroke(*view->editor(), i);
        const std::string current = view->model().source();
        const auto start = Clock::now();
        try {
            (void)kel::shaders::ISFDocument::parse(current);
            (void)kel::shaders::ShaderShim::translate(current);
        } catch (const kel::shaders::ISFDocument::Failure&) {
        }
        const double d = millisecondsSince(start);
        if (timed) {
            figures[0].keyMs.push_back(a);
            figures[1].keyMs.push_back(b);
            figures[2].keyMs.push_back(c);
            figures[3].keyMs.push_back(d);
            glslBlocks += glsl->highlighter()->highlightedBlocks() - glslBefore;
            viewBlocks += view->editor()->highlighter()->highlightedBlocks() - viewBefore;
        }
    }
    figures[1].blocksPerKey = static_cast<double>(glslBlocks) / keys;
    figures[2].blocksPerKey = static_cast<double>(viewBlocks) / keys;

    int lineCount = 0;
    for (const char c : text)
        lineCount += c == '\n' ? 1 : 0;
    std::printf("text: %zu bytes, %d lines; platform %s; %d keystrokes after %d\n", text.size(), lineCount,
                qPrintable(QGuiApplication::platformName()), keys, kWarmUp);
    std::printf("%-22s %9s %11s %11s %11s\n", "subject", "open_ms", "key_ms_p50", "key_ms_p95", "blocks/key");
    const char* names[] = {"plain QPlainTextEdit", "GLSLTextEditor", "ShaderEditorView", "parse+translate alone"};
    for (int s = 0; s < 4; ++s) {
        const auto& f = figures[s];
        char open[32] = "";
        char blocks[32] = "";
        if (s < 3)
            std::snprintf(open, sizeof open, "%.2f", f.openMs);
        if (s < 3 && f.blocksPerKey >= 0)
            std::snprintf(blocks, sizeof blocks, "%.2f", f.blocksPerKey);
        else if (s < 3)
            std::snprintf(blocks, sizeof blocks, "-");
        std::printf("%-22s %9s %11.2f %11.2f %11s\n", names[s], open, percentile(f.keyMs, 0.5),
                    percentile(f.keyMs, 0.95), blocks);
    }
    const double plainKey = percentile(figures[0].keyMs, 0.5);
    const double editorKey = percentile(figures[1].keyMs, 0.5);
    const double viewKey = percentile(figures[2].keyMs, 0.5);
    const double translateKey = percentile(figures[3].keyMs, 0.5);
    std::printf("off-screen blocks of both editors coloured in idle slices after opening: %.2f ms\n", colouredMs);
    std::printf("editor/plain key %.2f (goal <= 4)  editor/plain open %.2f (goal <= 3)  "
                "view/(plain+translate) %.2f (goal <= 1.25)  editor key %.2f ms (goal < 8)\n",
                editorKey / plainKey, figures[1].openMs / figures[0].openMs, viewKey / (plainKey + translateKey),
                editorKey);

    view.reset();
    session->stop();
    state->shutdown();
    release->shutdown();
    return received > 0 ? 0 : 1;
}
