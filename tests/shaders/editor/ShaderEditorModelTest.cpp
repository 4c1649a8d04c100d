// The shader editor's state and handlers over a real central state, its
// slot operations in a temporary data folder, and preview sessions whose
// sources vet at once and never render (the fake engine draws nothing).
#include "control/appstate/LibraryOpsFixture.h"
#include "shaders/editor/EditorText.h"
#include "shaders/editor/NewShaderTemplate.h"
#include "shaders/editor/ShaderEditorModel.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/text/ShaderFileText.h"
#include "support/FileText.h"
#include "support/shaders/FakeShaderFrameHosting.h"
#include "support/shaders/FakeShaderVetting.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace kel::test {
namespace {

using rendering::MediaAsset;
using shaders::ISFDocument;
using shaders::ShaderEditorModel;
using shaders::StatusKind;
using shaders::StatusLine;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// Plain main() shader with no ISF header; the tests use it as text that vets without error and has
// no controls.
const std::string kBlue = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n";
// Text that fails vetting with kNeedsMain as its compile error.
const std::string kNoShader = "this is no shader\n";
// Expected compile-error text for kNoShader, compared whole inside a StatusLine of kind
// compileError.
const std::string kNeedsMain = "Shader needs mainImage(...) or main() writing a vec4 fragment output.";

std::string fixtureText(const std::string& name)
{
    // Fixture files are read from the KEL_SHADER_FIXTURES_DIR folder, a preprocessor define.
    return readFileText(std::filesystem::path(KEL_SHADER_FIXTURES_DIR) / name);
}

// A long input of range 0–100 and an event.
const std::string kLongAndEvent = R"(/*{
    "INPUTS": [
        {"NAME": "level", "TYPE": "long", "DEFAULT": 10, "MIN": 0, "MAX": 100},
        {"NAME": "flash", "TYPE": "event"}
    ]
}*/
void main() { gl_FragColor = vec4(float(level) / 255.0, 0.0, 0.0, 1.0); }
)";

// Builds on the library fixture, so tests reach its central `state`, `executor`, `preferences`,
// engine `log` and slot helpers. Every model opened here shares one FakeShaderVetting.
class ShaderEditorModelTest : public LibraryOpsFixture {
protected:
    ShaderEditorModelTest()
    {
        // Readies the fixture's central state and attaches its engine before any model is opened,
        // so staging calls reach the engine log.
        ready();
        attachEngine();
    }
    ~ShaderEditorModelTest() override
    {
        // Models are destroyed before their sessions are stopped; every session opened in a test
        // is stopped here, including ones the test left running.
        models.clear();
        for (const auto& session : sessions)
            session->stop();
    }

    // A model over a new session, as the editor window makes it; counts
    // its `changed` emissions in changes[model].
    ShaderEditorModel& open(const std::string& text, int slotNumber = 3)
    {
        // All sessions share the fixture's `vetting`, so `vetting->requests` counts vet requests
        // from every model. Each session gets its own fake frame host.
        shaders::ShaderMediaSource::Options options;
        options.vetting = vetting;
        options.hosts = std::make_shared<test::FakeShaderFrameHosting>();
        auto session = shaders::ShaderPreviewSession::create(state, executor, options);
        // Kept so the destructor can stop it and tests can read sessions[i] in the order of open()
        // calls.
        sessions.push_back(session);
        // The vector holds unique_ptrs, so the returned reference stays valid when later open()
        // calls grow the vector.
        auto& model = *models.emplace_back(std::make_unique<ShaderEditorModel>(slotNumber, *state, session, text));
        // The counter lives in a shared_ptr that the lambda captures, so it outlives any
        // reallocation of changeCounts.
        auto count = std::make_shared<int>(0);
        changeCounts.push_back(count);
        // The subscription is kept for the fixture's lifetime; changes(i) reads the count of the
        // i-th opened model.
        changeSubscriptions.push_back(model.changed().connect([count] { ++*count; }));
        return model;
    }
    // `at` throws if fewer than index + 1 models were opened.
    int changes(std::size_t index = 0) const { return *changeCounts.at(index); }
    // Linear search by name. Call it only after appear() or setSource() has produced a document,
    // because it dereferences isfDocument(). An unknown name throws std::out_of_range carrying the
    // name.
    const ISFDocument::Input& input(const ShaderEditorModel& model, const std::string& name) const
    {
        for (const auto& candidate : model.isfDocument()->inputs)
            if (candidate.name == name)
                return candidate;
        throw std::out_of_range(name);
    }
    std::vector<std::string> engineCalls()
    {
        // Takes every entry out of the engine log and keeps only those containing "Staged". A call
        // therefore also discards earlier entries, which is how a test clears the log before the
        // step it checks.
        std::vector<std::string> staging;
        for (const auto& call : log->take())
            if (call.find("Staged") != std::string::npos)
                staging.push_back(call);
        return staging;
    }

    std::shared_ptr<FakeShaderVetting> vetting = std::make_shared<FakeShaderVetting>();
    std::vector<std::shared_ptr<shaders::ShaderPreviewSession>> sessions;
    std::vector<std::unique_ptr<ShaderEditorModel>> models;
    std::vector<std::shared_ptr<int>> changeCounts;
    std::vector<Subscription> changeSubscriptions;
};

TEST(EditorTextTest, LineBreaksBecomeLineFeedsAndNothingElseChanges)
{
    // In the first two cases \r\n and a lone \r become one \n each, so "\r\r\n\n" gives three line
    // feeds. The three-byte sequence in the first case is also turned into a line feed. The last
    // two cases show that other characters, a truncated sequence and empty input pass through
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a\r\nb\rc\xE2\x80\xA9" "d", "a\nb\nc\nd"},
        {"\r\r\n\n", "\n\n\n"},
        {"no\xC2\xA0" "break\xE2\x80\xA8line", "no\xC2\xA0" "break\xE2\x80\xA8line"},  // U+00A0 and U+2028 stay
        {"\xE2\x80", "\xE2\x80"},  // a cut sequence is no separator
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(shaders::normalizeLineBreaks(in), out) << in;
}

TEST(NewShaderTemplateTest, EqualsTheTemplateFixture)
{
    // The byte count is checked as well, so changing the template and the fixture together still
    // fails here.
    EXPECT_EQ(shaders::kNewShaderTemplate, fixtureText("04-mainimage-template.frag"));
    EXPECT_EQ(shaders::kNewShaderTemplate.size(), 155u);
}

TEST_F(ShaderEditorModelTest, FirstAppearanceRunsTheChangeHandlingOnce)
{
    auto& isf = open(fixtureText("07-isf-float-bool.fs"));
    // The constructor neither parses nor loads; both wait for the first appear().
    EXPECT_FALSE(isf.isfDocument());  // nothing before the view appears
    isf.appear();
    ASSERT_TRUE(isf.isfDocument());
    EXPECT_THAT(isf.inputValues(), ElementsAre(std::pair{std::string("invert"), shaders::InputValue{0, 0, 0, 0}},
                                               std::pair{std::string("speed"), shaders::InputValue{1, 0, 0, 0}}));
    // The first appear() loaded the text into the session once.
    EXPECT_EQ(sessions[0]->shaderSource()->sourceVersion(), 1u);

    // The value set between the two appearances survives the second appear(), and the session is
    // not reloaded (version still 1).
    isf.inputValueDidChange({3, 0, 0, 0}, input(isf, "speed"));
    isf.appear();
    EXPECT_EQ(isf.currentValue(input(isf, "speed"))[0], 3);
    EXPECT_EQ(sessions[0]->shaderSource()->sourceVersion(), 1u);

    auto& broken = open(kNoShader);
    broken.appear();
    // The compile error reaches the model through the executor, so the queue is drained before the
    // status is read.
    executor->drain();
    EXPECT_EQ(broken.statusLine(), (StatusLine{kNeedsMain, StatusKind::compileError}));
    EXPECT_FALSE(broken.isfDocument());
}

TEST_F(ShaderEditorModelTest, EveryTextChangePutsTheControlsBackToTheirDefaults)
{
    auto& model = open(fixtureText("07-isf-float-bool.fs"));
    model.appear();
    model.inputValueDidChange({3, 0, 0, 0}, input(model, "speed"));
    const int before = changes();
    const auto version = sessions[0]->shaderSource()->sourceVersion();

    // Setting identical text is a no-op: no `changed` emission and no new source version.
    model.setSource(model.source());
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(sessions[0]->shaderSource()->sourceVersion(), version);

    // Any real edit resets each control to its default (speed back to 1 from 3). It emits exactly
    // one change and loads the session once more, with the defaults.
    model.setSource(model.source() + " ");
    EXPECT_EQ(model.currentValue(input(model, "speed"))[0], 1);
    EXPECT_EQ(changes(), before + 1);
    EXPECT_EQ(sessions[0]->shaderSource()->sourceVersion(), version + 1);
    EXPECT_EQ(sessions[0]->shaderSource()->inputValues().at("speed")[0], 1);

    // Line breaks are stored as the code editor gives them back.
    model.setSource("/*{\"INPUTS\": []}*/\r\nvoid main() { gl_FragColor = vec4(1.0); }\r\n");
    // The \r\n pairs come back as \n, and an empty INPUTS list gives a document with no controls
    // and no stored values.
    EXPECT_EQ(model.source(), "/*{\"INPUTS\": []}*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    ASSERT_TRUE(model.isfDocument());
    EXPECT_TRUE(model.isfDocument()->inputs.empty());
    EXPECT_TRUE(model.inputValues().empty());
}

TEST_F(ShaderEditorModelTest, ControlValuesAreStoredSanitisedAndEventsStoreNothing)
{
    auto& model = open(kLongAndEvent);
    model.appear();
    const int before = changes();
    // A long input of range 0–100 is clamped: 250 is stored as 100 in both model and session, with
    // one change emitted.
    model.inputValueDidChange({250, 7, 7, 7}, input(model, "level"));
    EXPECT_EQ(model.inputValues().at("level")[0], 100);
    EXPECT_EQ(sessions[0]->shaderSource()->inputValues().at("level")[0], 100);
    EXPECT_EQ(changes(), before + 1);

    const auto stored = model.inputValues();
    // An event fires without storing a value and without emitting `changed`.
    model.triggerEvent(input(model, "flash"));
    EXPECT_EQ(model.inputValues(), stored);
    EXPECT_EQ(changes(), before + 1);
}

TEST_F(ShaderEditorModelTest, AspectRatioFollowsTheCanvas)
{
    auto& model = open(kBlue);
    // The ratio is width / height: 1920 / 1080 = 16 / 9 and 1080 / 1920 = 0.5625. This needs no
    // appear().
    const std::vector<std::tuple<int, int, double>> cases{{1920, 1080, 16.0 / 9.0}, {1080, 1920, 0.5625}};
    for (const auto& [width, height, ratio] : cases) {
        preferences->canvasWidth.set(width);
        preferences->canvasHeight.set(height);
        EXPECT_DOUBLE_EQ(model.canvasAspectRatio(), ratio) << width << "x" << height;
    }
    const int before = changes();
    // A canvas-size preference change makes the model emit `changed`.
    preferences->canvasHeight.set(1000);
    EXPECT_EQ(changes(), before + 1);
}

TEST_F(ShaderEditorModelTest, StagingFollowsThePublishedStagedSource)
{
    auto& a = open(kBlue);
    auto& b = open(kBlue, 4);
    const auto sourceA = sessions[0]->shaderSource();
    const auto sourceB = sessions[1]->shaderSource();

    // Toggling publishes this session's source as the central staged source and makes exactly one
    // engine call.
    a.toggleStagePreview();
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), sourceA);
    EXPECT_TRUE(a.isStaged());
    EXPECT_THAT(engineCalls(), ElementsAre("engine.setStagedShaderPreviewSource"));

    a.toggleStagePreview();
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
    EXPECT_THAT(engineCalls(), ElementsAre("engine.clearStagedShaderPreviewSource"));

    // A is staged again, so staging B below must take the stage from it.
    a.toggleStagePreview();
    const int aChanges = changes(0);
    b.toggleStagePreview();
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), sourceB);
    EXPECT_FALSE(a.isStaged());
    EXPECT_TRUE(b.isStaged());
    EXPECT_EQ(changes(0), aChanges + 1);  // A's button turns back

    // Empties the log so only calls from the disappear() below are checked.
    engineCalls();
    b.disappear();  // the session stops and ends its stage
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
    EXPECT_THAT(engineCalls(), ElementsAre("engine.clearStagedShaderPreviewSource"));
    b.toggleStagePreview();  // stopped: nothing
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
    EXPECT_THAT(engineCalls(), SizeIs(0));
}

TEST_F(ShaderEditorModelTest, SavingAnIsfShaderStoresTheControlValuesAsDefaults)
{
    auto& model = open(fixtureText("07-isf-float-bool.fs"), 3);
    model.appear();
    model.inputValueDidChange({3, 0, 0, 0}, input(model, "speed"));
    // Saved without appear() again after the edit; the edited value 3 must end up as the default
    // in the file.
    model.saveShader();

    ASSERT_TRUE(slot(3).asset);
    const auto file = *slot(3).asset->filePath();
    EXPECT_EQ(file.parent_path(), shaderFolder);
    const std::string stored = readFileText(file);
    EXPECT_EQ(model.source(), stored);
    const auto reread = ISFDocument::parse(stored);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->inputs.at(0).name, "speed");
    EXPECT_EQ(reread->inputs.at(0).defaultValue[0], 3);
    EXPECT_EQ(model.currentValue(input(model, "speed"))[0], 3);
    // A successful save of a valid shader leaves no status message.
    EXPECT_EQ(model.statusMessage(), std::nullopt);
}

TEST_F(ShaderEditorModelTest, SavingTextThatIsNoShaderStoresItWithAMessageUnderTheError)
{
    auto& model = open(kNoShader, 3);
    model.appear();
    executor->drain();
    model.saveShader();
    EXPECT_EQ(readFileText(*slot(3).asset->filePath()), kNoShader);
    // The saved-but-not-a-shader note lives in statusMessage, while statusLine keeps showing the
    // compile error.
    EXPECT_EQ(model.statusMessage(), std::string(ShaderEditorModel::kNotAShaderMessage));
    EXPECT_EQ(model.statusLine(), (StatusLine{kNeedsMain, StatusKind::compileError}));
}

TEST_F(ShaderEditorModelTest, SavingPicksTheFileAsTheSlotOperationsDo)
{
    // An image slot: a new managed file.
    putInSlot(5, MediaAsset::image(pngFile("photo.png")));
    // Saving over an image slot replaces its asset with a shader asset that points to a new .frag
    // file in the managed shader folder.
    auto& image = open(std::string(shaders::kNewShaderTemplate), 5);
    image.saveShader();
    ASSERT_EQ(slot(5).asset->kind(), rendering::MediaKind::shader);
    EXPECT_EQ(slot(5).asset->filePath()->parent_path(), shaderFolder);
    EXPECT_EQ(slot(5).asset->filePath()->extension(), ".frag");

    // A shader outside the managed folder stays byte-identical; the second
    // save overwrites the managed file the first one made.
    const auto outside = mediaFile("desk.frag", kBlue);
    putInSlot(6, MediaAsset::shader(outside));
    // Opened with the outside file's text as the central state reads it for slot 6.
    auto& elsewhere = open(*state->shaderSourceText(6), 6);
    elsewhere.setSource(kBlue + "// one\n");
    elsewhere.saveShader();
    const auto managed = *slot(6).asset->filePath();
    EXPECT_EQ(managed.parent_path(), shaderFolder);
    elsewhere.setSource(kBlue + "// two\n");
    elsewhere.saveShader();
    // The second save reuses the managed path the first save created instead of making another
    // file.
    EXPECT_EQ(*slot(6).asset->filePath(), managed);
    EXPECT_EQ(readFileText(managed), kBlue + "// two\n");
    EXPECT_EQ(readFileText(outside), kBlue);

    // A managed file that is not UTF-8 opens as the template and is kept.
    std::filesystem::create_directories(shaderFolder);
    const auto damaged = shaderFolder / "0A1B2C3D-0000-4000-8000-000000000000.frag";
    writeFileText(damaged, "bad \xC0\xAF bytes");
    putInSlot(7, MediaAsset::shader(damaged));
    // The central state gives no text for a managed file that fails to read as UTF-8, so the
    // editor is opened with the template.
    ASSERT_EQ(state->shaderSourceText(7), std::nullopt);
    auto& template_ = open(std::string(shaders::kNewShaderTemplate), 7);
    template_.saveShader();
    // Saving writes a new managed file and leaves the unreadable one byte-for-byte as it was.
    EXPECT_NE(*slot(7).asset->filePath(), damaged);
    EXPECT_EQ(readFileText(*slot(7).asset->filePath()), shaders::kNewShaderTemplate);
    EXPECT_EQ(readFileText(damaged), "bad \xC0\xAF bytes");
}

TEST_F(ShaderEditorModelTest, FailedSavesSayWhyAndChangeNothing)
{
    // Slot 0 cannot be saved into; the failure appears as a message-kind status line and no shader
    // folder is created.
    auto& slotZero = open(kBlue, 0);
    slotZero.saveShader();
    EXPECT_EQ(slotZero.statusLine(),
              (StatusLine{std::string(ShaderEditorModel::kSaveFailedMessage), StatusKind::message}));
    EXPECT_FALSE(std::filesystem::exists(shaderFolder));

    std::filesystem::create_directories(shaderFolder.parent_path());
    // A plain file sits at the shader folder's path, so creating the folder must fail.
    writeFileText(shaderFolder, "a file where the folder belongs");
    putInSlot(4, MediaAsset::image(pngFile("photo.png")));
    auto& blocked = open(kBlue, 4);
    blocked.saveShader();
    EXPECT_EQ(blocked.statusMessage(), std::string(ShaderEditorModel::kSaveFailedMessage));
    // The slot still holds the original image and the editor text is untouched.
    EXPECT_EQ(slot(4).asset, MediaAsset::image(media / "photo.png"));
    EXPECT_EQ(blocked.source(), kBlue);
}

TEST_F(ShaderEditorModelTest, ImportReadsOnlyRegularUtf8Files)
{
    auto& model = open(kBlue);
    model.appear();
    const int before = changes();
    // Import normalises line breaks, parses the text and emits one change, but neither saves nor
    // assigns the slot.
    EXPECT_TRUE(model.importFile(mediaFile("crlf.frag", "/*{\"INPUTS\": []}*/\r\nvoid main() {}\r\n")));
    EXPECT_EQ(model.source(), "/*{\"INPUTS\": []}*/\nvoid main() {}\n");
    EXPECT_TRUE(model.isfDocument());
    EXPECT_EQ(changes(), before + 1);
    EXPECT_FALSE(slot(3).asset);  // importing neither saves nor touches the slot

    const auto fifo = media / "pipe.frag";
    // A FIFO exists at a .frag path but is not a regular file, so import must refuse it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::filesystem::path> refused{
        mediaFile("bad.frag", "bad \xC0\xAF bytes"), media / "missing.frag", media, fifo};
    const std::string kept = model.source();
    const auto version = sessions[0]->shaderSource()->sourceVersion();
    for (const auto& path : refused) {
        EXPECT_FALSE(model.importFile(path)) << path;
        EXPECT_EQ(model.source(), kept) << path;
    }
    EXPECT_EQ(changes(), before + 1);
    EXPECT_EQ(sessions[0]->shaderSource()->sourceVersion(), version);

    // A stopped preview loads nothing more.
    model.disappear();
    // After disappear() the session is stopped: import still succeeds in the editor, but neither
    // it nor later edits reach the session.
    EXPECT_TRUE(model.importFile(mediaFile("other.frag", kBlue)));
    model.setSource(kBlue + " ");
    EXPECT_EQ(sessions[0]->shaderSource()->sourceVersion(), version);
}

TEST_F(ShaderEditorModelTest, StatusLinePrefersTheCompileErrorAndClearsOnSuccess)
{
    auto& model = open(kBlue, 0);
    model.appear();
    executor->drain();
    // A drained, successful vet leaves no status line.
    EXPECT_EQ(model.statusLine(), std::nullopt);

    model.saveShader();  // slot 0: a message
    EXPECT_EQ(model.statusLine()->kind, StatusKind::message);

    const int before = changes();
    model.setSource(kNoShader);
    executor->drain();
    EXPECT_EQ(model.statusLine(), (StatusLine{kNeedsMain, StatusKind::compileError}));
    // At least two changes: one for the new text, one when the compile error arrives through the
    // executor.
    EXPECT_GE(changes(), before + 2);  // the text, then the error's arrival

    model.setSource(kBlue);
    executor->drain();
    // A successful vet clears both the earlier save message and the compile error.
    EXPECT_EQ(model.statusLine(), std::nullopt);
}

// kBlue padded with a comment to `bytes` bytes: a shader the translator
// takes, so a vet request shows that it was translated.
std::string blueOfSize(std::size_t bytes)
{
    // The result is exactly `bytes` long: kBlue (57 bytes) + "//" + filler + "\n". For bytes = 100
    // the filler is 100 − 57 − 3 = 40 x's. `bytes` must be at least kBlue.size() + 3.
    return kBlue + "//" + std::string(bytes - kBlue.size() - 3, 'x') + "\n";
}

TEST_F(ShaderEditorModelTest, TextsOverTheSizeLimitAreRefusedBeforeTheyAreTranslated)
{
    // Both entry paths are checked at exactly the limit and at one byte over it.
    const std::size_t limit = shaders::kMaxShaderTextBytes;
    const std::string tooLarge = "The shader is too large: 1048577 bytes; the limit is 1 MiB.";
    const StatusLine refusal{tooLarge, StatusKind::message};
    auto& model = open(kBlue, 3);
    model.appear();
    executor->drain();

    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> entries{
        {"typed or pasted", [&](const std::string& text) { model.setSource(text); }},
        {"imported", [&](const std::string& text) { model.importFile(mediaFile("large.frag", text)); }},
    };
    for (const auto& [entry, enter] : entries) {
        SCOPED_TRACE(entry);
        // Each round starts from accepted text with its vet settled, so the request count below
        // changes only because of the entered text.
        model.setSource(kBlue);
        executor->drain();
        int requests = vetting->requests;
        enter(blueOfSize(limit));
        executor->drain();
        EXPECT_EQ(model.source().size(), limit);
        // A text of exactly `limit` bytes is accepted and vetted once.
        EXPECT_EQ(vetting->requests, requests + 1);
        EXPECT_EQ(model.statusLine(), std::nullopt);

        requests = vetting->requests;
        enter(blueOfSize(limit + 1));
        executor->drain();
        // One byte over the limit, the text is refused before any vet request, and the model drops
        // its ISF document.
        EXPECT_EQ(vetting->requests, requests);
        EXPECT_EQ(model.statusLine(), refusal);
        EXPECT_EQ(model.isfDocument(), std::nullopt);
    }
    // An import over the limit leaves the text as it was.
    EXPECT_EQ(model.source().size(), limit);

    // Typed over the limit, the text is not saved either.
    model.setSource(blueOfSize(limit + 1));
    // The over-limit text was stored by setSource, but saving it creates no asset and the refusal
    // stays shown.
    model.saveShader();
    EXPECT_FALSE(slot(3).asset);
    EXPECT_EQ(model.statusLine(), refusal);

    // A slot whose file is over the limit opens as the template and says why.
    const auto large = mediaFile("large.frag", blueOfSize(limit + 1));
    putInSlot(8, MediaAsset::shader(large));
    // The central state refuses to read an over-limit slot file; shaderSourceRefusal gives the
    // reason passed to the editor.
    EXPECT_EQ(state->shaderSourceText(8), std::nullopt);
    auto& opened = open(std::string(shaders::kNewShaderTemplate), 8);
    opened.setOpeningMessage(state->shaderSourceRefusal(8));
    opened.appear();
    executor->drain();
    EXPECT_EQ(opened.statusLine(), refusal);
    // Any edit replaces the opening message, and accepted text leaves the status line empty.
    opened.setSource(kBlue);
    EXPECT_EQ(opened.statusLine(), std::nullopt);
}

}  // namespace
}  // namespace kel::test
