/*
 * Checks the pixels that shaders drawn by the real GL host service produce. It covers coordinate
 * origin, derivative direction, alpha in each entry mode, noise texture wrapping and filtering,
 * clock, size and date uniforms, JSON-declared long and event inputs, size clamping, and recovery
 * after a compile error. Each test builds a ShaderMediaSource through makeSource, which wires fake
 * vetting, the real host service and a test-controlled wall clock. render waits for a frame with
 * renderUntilShown, reads it back with the renderer's readBGRA and packs its rows into a Frame.
 * Checks then read RGBA values through Frame::at.
 */
#include "platform/LogCapture.h"
#include "platform/PixelBuffer.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/GlTestFixture.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"
#include "support/shaders/RenderUntilShown.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace kel::shaders {
namespace {

// BGRA bytes read back as RGBA, rows top first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    // Reads byte offset (y * width + x) * 4 and swaps bytes 0 and 2 to return {R, G, B, A}; for
    // example, at(1, 2) on a width of 8 reads bytes 68 to 71. Callers must keep x in [0, width)
    // and y in [0, height).
    std::array<int, 4> at(int x, int y) const
    {
        // Casting y to size_t first makes the whole offset computation use size_t rather than int.
        const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return {p[2], p[1], p[0], p[3]};
    }
};

// Shaders drawn by the real GL device and read back through the production
// path (the renderer's readBGRA of the image renderFrame gives), so the
// orientation is checked too.
class ShaderPixelsTest : public test::GlTestFixture {
protected:
    std::shared_ptr<ShaderMediaSource> makeSource()
    {
        ShaderMediaSource::Options options;
        options.vetting = std::make_shared<test::FakeShaderVetting>();
        options.hosts = hosts;
        // The lambda reads the member on every call, so assigning wallClock later changes what the
        // source sees from then on.
        options.wallClock = [this] { return wallClock; };
        return ShaderMediaSource::create(options);
    }
    // The frame asked for at `time`, once its host has drawn it.
    std::optional<Frame> render(ShaderMediaSource& source, double time, double width, double height)
    {
        // An empty image means no frame was shown, and the test then receives nullopt instead of a
        // Frame.
        const gfx::Image image = test::renderUntilShown(source, time, width, height);
        if (!image)
            return std::nullopt;
        const auto extent = image.extent();
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, static_cast<int>(extent.width),
                                        static_cast<int>(extent.height));
        if (!buffer || !renderer().readBGRA(image, extent, *buffer))
            return std::nullopt;
        Frame frame{static_cast<int>(extent.width), static_cast<int>(extent.height), {}};
        // Copies exactly width * 4 bytes from each row pointer, so Frame::at can treat rows as
        // tightly packed whatever stride row() uses.
        for (int y = 0; y < frame.height; ++y)
            frame.bgra.insert(frame.bgra.end(), buffer->row(y), buffer->row(y) + frame.width * 4);
        return frame;
    }
    std::optional<Frame> renderText(const std::string& text, double width = 8, double height = 6)
    {
        auto source = makeSource();
        source->loadSource(text);
        // EXPECT rather than ASSERT: a compile error is reported, but the render is still
        // attempted.
        EXPECT_EQ(source->compileError(), std::nullopt);
        return render(*source, 0.0, width, height);
    }

    std::chrono::system_clock::time_point wallClock = std::chrono::system_clock::now();
    std::shared_ptr<ShaderHostService> hosts = test::makeRealHostService();
};

TEST_F(ShaderPixelsTest, CoordinatesStartAtTheBottomLeftInBothModes)
{
    // Each channel is (coordinate - 0.5) / 255, so a pixel centre in column x gives red x and row
    // y gives green y; blue is the fractional part of y.
    const std::string main =
        "void main() { gl_FragColor = vec4((gl_FragCoord.xy - 0.5) / 255.0, fract(gl_FragCoord.y), 1.0); }";
    const std::string mainImage = "void mainImage(out vec4 c, in vec2 p) { c = vec4((p - 0.5) / 255.0, fract(p.y), "
                                  "1.0); }";
    for (const auto& text : {main, mainImage}) {
        SCOPED_TRACE(text);
        const auto frame = renderText(text);
        ASSERT_TRUE(frame);
        // Rows come back top first, so row 5 of the 6-row frame is the bottom row, where both
        // coordinates must be 0.
        const auto bottomLeft = frame->at(0, 5);
        const auto topRight = frame->at(7, 0);
        EXPECT_EQ(bottomLeft[0], 0);
        EXPECT_EQ(bottomLeft[1], 0);
        EXPECT_EQ(topRight[0], 7);
        EXPECT_EQ(topRight[1], 5);
        // A pixel-centre y such as 5.5 has a fraction of 0.5, which gives blue 127.5.
        EXPECT_NEAR(topRight[2], 127.5, 0.6);

        // At 8 × 6.5 the image has six rows, and y is measured from the top
        // of the 6.5-pixel frame, so it is whole in every row.
        const auto uneven = renderText(text, 8, 6.5);
        ASSERT_TRUE(uneven);
        EXPECT_EQ(uneven->height, 6);
        for (int y = 0; y < uneven->height; ++y)
            EXPECT_EQ(uneven->at(0, y)[2], 0) << "row " << y;
    }
}

TEST_F(ShaderPixelsTest, DerivativesPointRightAndUp)
{
    // v grows three times as fast as the coordinate, so dFdx and dFdy are positive only if x grows
    // to the right and y grows upward.
    const std::string main = "void main() { vec2 v = gl_FragCoord.xy * 3.0; gl_FragColor = vec4(dFdx(v.x) > 0.0 ? "
                             "1.0 : 0.0, dFdy(v.y) > 0.0 ? 1.0 : 0.0, 0.0, 1.0); }";
    const std::string mainImage = "void mainImage(out vec4 c, in vec2 p) { vec2 v = p * 3.0; c = vec4(dFdx(v.x) > "
                                  "0.0 ? 1.0 : 0.0, dFdy(v.y) > 0.0 ? 1.0 : 0.0, 0.0, 1.0); }";
    for (const auto& text : {main, mainImage}) {
        const auto frame = renderText(text);
        ASSERT_TRUE(frame);
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x)
                ASSERT_EQ(frame->at(x, y), (std::array<int, 4>{255, 255, 0, 255})) << text << " at " << x << "," << y;
    }
}

TEST_F(ShaderPixelsTest, TheTopRowStaysOnTopAndOnlyMainModeKeepsAlpha)
{
    // Only the top row, where p.y is above iResolution.y - 1, is red with alpha 0.5; the rows
    // below it are opaque blue.
    const auto frame = renderText("void mainImage(out vec4 c, in vec2 p) { c = p.y > iResolution.y - 1.0 ? "
                                  "vec4(1, 0, 0, 0.5) : vec4(0, 0, 1, 1); }");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(3, 0), (std::array<int, 4>{255, 0, 0, 255}));  // mainImage: alpha 1
    EXPECT_EQ(frame->at(3, 1), (std::array<int, 4>{0, 0, 255, 255}));
    const auto translucent = renderText("void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 0.5); }");
    ASSERT_TRUE(translucent);
    // In main mode the 0.5 alpha survives as 127.5.
    EXPECT_NEAR(translucent->at(0, 0)[3], 127.5, 0.6);
}

TEST_F(ShaderPixelsTest, TheNoiseTextureRepeatsOnAllFourChannels)
{
    // Leave the renderer's clamp sampler bound on unit 0 first.
    read(gfx::Image::fromPixelBuffer(solidBuffer(4, 4, {0, 1, 0, 1})), {0, 0, 4, 4});
    const auto frame = renderText(R"(void mainImage(out vec4 c, in vec2 p) {
    int x = int(p.x);
    if (x == 0) c = texelFetch(iChannel0, ivec2(0, 0), 0);
    else if (x == 1) c = texelFetch(iChannel3, ivec2(1, 0), 0);
    else if (x == 2) c = texture(iChannel1, vec2(1.0 + 0.5 / 256.0, 0.5 / 256.0));
    else if (x == 3) c = texture(iChannel2, vec2(1.0 / 256.0, 0.5 / 256.0));
    else c = vec4(float(textureSize(iChannel0, 0).x) / 1024.0, 0.0, 0.0, 1.0);
})");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(0, 0), (std::array<int, 4>{201, 111, 177, 255}));
    EXPECT_EQ(frame->at(1, 0), (std::array<int, 4>{162, 115, 48, 255}));
    // The u coordinate 1 + 0.5/256 lies past the texture's edge and repeats back onto texel 0,
    // which texelFetch read in column 0.
    EXPECT_EQ(frame->at(2, 0), (std::array<int, 4>{201, 111, 177, 255}));  // wrapped to texel 0
    // u = 1/256 sits on the boundary between texels 0 and 1, so filtered sampling averages their
    // values.
    const auto mean = frame->at(3, 0);
    EXPECT_NEAR(mean[0], (201 + 162) / 2.0, 1.0);
    EXPECT_NEAR(mean[1], (111 + 115) / 2.0, 1.0);
    EXPECT_NEAR(mean[2], (177 + 48) / 2.0, 1.0);
    // textureSize gives 256, and 256 / 1024 = 0.25, which becomes 63.75 and rounds to 64.
    EXPECT_EQ(frame->at(4, 0)[0], 64);  // 256 / 1024

    // In main mode the first channel is u_texture, and texel 0 matches the iChannel0 value above.
    const auto main = renderText("void main() { gl_FragColor = texture2D(u_texture, vec2(0.5 / 256.0)); }");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->at(0, 0), (std::array<int, 4>{201, 111, 177, 255}));
}

TEST_F(ShaderPixelsTest, TheProgramSeesTheClockTheSizeAndTheDate)
{
    auto source = makeSource();
    source->loadSource("void mainImage(out vec4 c, in vec2 p) { c = vec4(iTime, iTimeDelta, float(iFrame) / 255.0, "
                       "fract(iResolution.x)); }");
    // The first frame is requested at 10.0; the second asks for 640.5 by 6 at 10.5.
    ASSERT_TRUE(render(*source, 10.0, 8, 6));
    const auto second = render(*source, 10.5, 640.5, 6);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width, 640);
    // Red 127.5 means iTime is 0.5, measured from the first request at 10.0 rather than the
    // absolute 10.5; green shows iTimeDelta is also 0.5.
    EXPECT_NEAR(second->at(0, 0)[0], 127.5, 0.6);
    EXPECT_NEAR(second->at(0, 0)[1], 127.5, 0.6);
    // Frames drawn since the start: the call that showed the first one also
    // asked for the next, at 10.0.
    EXPECT_EQ(second->at(0, 0)[2], 2);
    EXPECT_EQ(second->at(0, 0)[3], 255);  // mainImage alpha; the fraction is checked in main mode below

    // The old TZ is saved and replaced with UTC so that DATE, whatever local-time conversion it
    // goes through, matches the UTC instant built with timegm below.
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> oldZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 2 is March; the expected DATE.y of 3 shows DATE counts months from
    // 1.
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = 13;
    parts.tm_min = 45;
    parts.tm_sec = 30;
    // 13:45:30 plus 250 ms is 49530.25 seconds past midnight, which the checks below decompose.
    wallClock = std::chrono::system_clock::from_time_t(::timegm(&parts)) + std::chrono::milliseconds(250);
    auto isf = makeSource();
    isf->loadSource(R"(/*{ "INPUTS": [] }*/
void main() {
    int x = int(gl_FragCoord.x);
    vec4 d = DATE;
    float v = x == 0 ? d.x - 2000.0 : x == 1 ? d.y : x == 2 ? d.z : x == 3 ? floor(d.w / 256.0) : x == 4 ? mod(d.w, 256.0) * 0.5 : fract(RENDERSIZE.x) * 255.0;
    gl_FragColor = vec4(v / 255.0, 0.0, 0.0, 1.0);
})");
    // A width of 6.5 gives six columns, and its fraction 0.5 shows in column 5 as 127.5.
    const auto dated = render(*isf, 0.0, 6.5, 1);
    // TZ is restored before the ASSERT, so a failed render cannot return early and leave the
    // process in UTC.
    if (oldZone)
        ::setenv("TZ", oldZone->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    ASSERT_TRUE(dated);
    // 49530.25 s = 193 × 256 + 122.25
    EXPECT_EQ(dated->at(0, 0)[0], 24);
    EXPECT_EQ(dated->at(1, 0)[0], 3);
    EXPECT_EQ(dated->at(2, 0)[0], 5);
    EXPECT_EQ(dated->at(3, 0)[0], 193);
    EXPECT_EQ(dated->at(4, 0)[0], 61);  // 122.25 / 2, rounded
    EXPECT_NEAR(dated->at(5, 0)[0], 127.5, 0.6);
}

TEST_F(ShaderPixelsTest, LongInputsArriveAsIntegersAndEventsForOneFrame)
{
    auto source = makeSource();
    source->loadSource(R"(/*{ "INPUTS": [
  {"NAME": "style", "TYPE": "long", "MIN": -10, "MAX": 10, "DEFAULT": -7},
  {"NAME": "flash", "TYPE": "event"}
] }*/
void main() {
    gl_FragColor = vec4(style == -7 ? 1.0 : 0.0, style == 3 ? 1.0 : 0.0, flash ? 1.0 : 0.0, 1.0);
})");
    // At first style holds its DEFAULT of -7 and flash is false, so only red is lit.
    auto frame = render(*source, 0.0, 2, 2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    // Only the first component of the four-part value is used for a long input, here 3.
    source->setInputValue("style", {3, 0, 0, 0});
    source->triggerEvent("flash");
    // The next frame sees style == 3 and the triggered event, giving green and blue.
    frame = render(*source, 0.1, 2, 2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(0, 0), (std::array<int, 4>{0, 255, 255, 255}));
    frame = render(*source, 0.2, 2, 2);
    ASSERT_TRUE(frame);
    // One frame later the event is false again while style stays 3.
    EXPECT_EQ(frame->at(0, 0), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_F(ShaderPixelsTest, SizesAreCutToWholePixelsAndLimitedToWhatAHostDraws)
{
    auto source = makeSource();
    source->loadSource("void main() { gl_FragColor = vec4(1.0); }");
    const gfx::Image image = test::renderUntilShown(*source, 0.0, 640.5, 360);
    ASSERT_TRUE(image);
    // The fractional half pixel of 640.5 is dropped, leaving 640.
    EXPECT_EQ(image.extent().width, 640);
    EXPECT_EQ(image.extent().height, 360);
    // Beyond what a host draws: drawn at its largest.
    const gfx::Image wide = test::renderUntilShown(*source, 0.1, 20000, 2);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide.extent().width, 16384);
}

TEST_F(ShaderPixelsTest, ACompileErrorNamesTheUsersLineAndKeepsTheLastProgramWithTheClockKept)
{
    auto source = makeSource();
    std::vector<std::optional<std::string>> reports;
    source->setCompileErrorHandler([&](const std::optional<std::string>& e) { reports.push_back(e); });
    // This green program compiles and is drawn first, so there is a last good program to fall back
    // on.
    source->loadSource("void main() {\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n");
    ASSERT_TRUE(render(*source, 0.0, 2, 2));
    LogCapture capture;
    source->loadSource("void main() {\n    float a = 1.0;\n    gl_FragColor = vec4(nothing);\n}\n");
    const auto kept = render(*source, 0.1, 2, 2);
    ASSERT_TRUE(kept);
    // The failed load leaves the green program drawing.
    EXPECT_EQ(kept->at(0, 0), (std::array<int, 4>{0, 255, 0, 255}));
    ASSERT_TRUE(source->compileError());
    // rfind with position 0 is a prefix test: the message must begin with the user's line,
    // shader:3:.
    EXPECT_EQ(source->compileError()->rfind("shader:3:", 0), 0u) << *source->compileError();
    bool logged = false;
    for (const auto& line : capture.lines())
        logged = logged || line.text.rfind("Shader compile failed:", 0) == 0;
    EXPECT_TRUE(logged);

    source->loadSource("void main() {\n    gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);\n}\n");
    const auto fixed = render(*source, 0.2, 2, 2);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->at(0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    // Once the fix compiles, the handler's latest report is nullopt, which clears the earlier
    // error.
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_EQ(source->compileError(), std::nullopt);
}

}  // namespace
}  // namespace kel::shaders
