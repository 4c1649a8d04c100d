// bench-shader-translate [FIXTURE_DIR]
// Times ShaderShim::translate on every corpus shader (median and p95 of 200
// runs) and the GLSL compile and link on a headless context (median of 5),
// then on one synthetic shader of about 200 KB to show how time grows with
// size. The goal: every corpus shader translates in at most 2 ms (median).

#include "platform/gfx/EglSurfacelessContext.h"
#include "shaders/gl/GlslProgramCompiler.h"
#include "shaders/translate/ShaderShim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kel::shaders::ShaderShim::Program;
using kel::shaders::ShaderShim::translate;

// Reads the whole file through its stream buffer in one pass, in binary mode so line endings stay
// as they are.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the samples by value so sorting leaves the caller's order alone, then picks the sample at
// index p·(n−1) rounded half up. For example, n = 200 and p = 0.95 gives 189.05 + 0.5 → 189, and p
// = 0.5 gives 99.5 + 0.5 → 100.
double percentile(std::vector<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// Returns one wall-clock time in microseconds per run, in run order, for the caller's percentiles.
std::vector<double> timeTranslation(const std::string& text, int runs)
{
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const Program program = translate(text);
        const auto end = Clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // Every result is checked, and an empty translated source ends the whole benchmark with
        // abort rather than being timed as a success.
        if (program.source.empty()) {
            std::abort();
        }
    }
    return micros;
}

// Median compile and link time in ms, or a negative number without a context
// or when the program does not compile.
double timeCompile(const Program& program, bool haveContext)
{
    if (!haveContext) {
        return -1.0;
    }
    std::vector<double> millis;
    // Five compiles, each of which must succeed; a single failure drops the samples already taken
    // and reports -1.
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const auto compiled = kel::shaders::GlslProgramCompiler::compile(program.glsl);
        const auto end = Clock::now();
        if (!compiled.ok()) {
            return -1.0;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // With five samples the index is 0.5·4 + 0.5 = 2.5 → 2, the middle one.
    return percentile(millis, 0.5);
}

// Classifies the shader as "mainImage" when the translated source calls z.mainImage(. Otherwise it
// is "ISF" when either the input text or the translated fragment source contains the TIME define,
// and "main" when neither does.
const char* formOf(const std::string& text, const Program& program)
{
    if (program.source.find("z.mainImage(") != std::string::npos) {
        return "mainImage";
    }
    return text.find("#define TIME u_time") == std::string::npos && program.glsl.fragmentSource.find("#define TIME u_time") == std::string::npos
        ? "main"
        : "ISF";
}

// Negative values, the not-measured marker from timeCompile, print as n/a; others get two
// decimals, e.g. 1.236 → "1.24".
std::string compileText(double ms)
{
    if (ms < 0.0) {
        return "n/a";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", ms);
    return buffer;
}

}  // namespace

int main(int argc, char** argv)
{
    // KEL_SHADER_FIXTURES_DIR is used when no directory argument is given.
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(KEL_SHADER_FIXTURES_DIR);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Sorting by path fixes the table order, and decides that the last file beginning with "12-"
    // ends up in fixture12 if several do.
    std::sort(files.begin(), files.end());
    // Only regular files count; a directory without any exits with status 2.
    if (files.empty()) {
        std::fprintf(stderr, "bench-shader-translate: no shaders in %s\n", dir.c_str());
        return 2;
    }

    // Mesa's shader cache would answer every repeated compile from memory or
    // disk; the figures should show the compiler's own work.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // A failed context creation is not fatal: context stays null, so every compile column and the
    // compile sum print n/a.
    std::unique_ptr<kel::gfx::EglSurfacelessContext> context;
    try {
        context = kel::gfx::EglSurfacelessContext::create();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no headless GL context (%s): compile times are n/a\n", e.what());
    }

    std::printf("%-28s %8s %6s %-10s %12s %12s %14s\n", "shader", "bytes", "lines", "form", "median us", "p95 us",
                "compile ms");
    double totalMedian = 0.0;
    double worstMedian = 0.0;
    double totalCompile = 0.0;
    std::size_t totalBytes = 0;
    std::string fixture12;
    for (const fs::path& path : files) {
        const std::string text = readFile(path);
        // rfind starting at position 0 tests whether the file name begins with "12-"; that
        // shader's text seeds the synthetic run.
        if (path.filename().string().rfind("12-", 0) == 0) {
            fixture12 = text;
        }
        Program program;
        // One untimed translation comes first: a throw prints the reason and skips the file, so
        // the timed loop only sees shaders that translate. Skipped files stay out of the sums but
        // are still counted by files.size() in the corpus line.
        try {
            program = translate(text);
        } catch (const std::exception& e) {
            std::printf("%-28s translation failed: %s\n", path.filename().c_str(), e.what());
            continue;
        }
        const auto micros = timeTranslation(text, 200);
        const double median = percentile(micros, 0.5);
        const double compile = timeCompile(program, context != nullptr);
        std::printf("%-28s %8zu %6ld %-10s %12.1f %12.1f %14s\n", path.filename().c_str(), text.size(),
                    static_cast<long>(std::count(text.begin(), text.end(), '\n')), formOf(text, program), median,
                    percentile(micros, 0.95), compileText(compile).c_str());
        totalMedian += median;
        worstMedian = std::max(worstMedian, median);
        totalBytes += text.size();
        // Only successful compiles add to the sum, since timeCompile reports both failure and the
        // no-context case as -1.
        if (compile > 0.0) {
            totalCompile += compile;
        }
    }

    if (!fixture12.empty()) {
        std::string synthetic;
        // Appends whole copies until the text reaches at least 200 KiB, so it overshoots by less
        // than one copy; a 10,240-byte fixture gives exactly 20 copies, 204,800 bytes.
        while (synthetic.size() < 200 * 1024) {
            synthetic += fixture12;
        }
        // Twenty runs instead of the corpus's 200.
        const auto micros = timeTranslation(synthetic, 20);
        std::printf("%-28s %8zu %6ld %-10s %12.1f %12.1f %14s\n", "synthetic (12 repeated)", synthetic.size(),
                    static_cast<long>(std::count(synthetic.begin(), synthetic.end(), '\n')), "main",
                    percentile(micros, 0.5), percentile(micros, 0.95), "n/a");
        // Bytes divided by microseconds equals millions of bytes per second, so no further scaling
        // is needed: 204,800 bytes in 1,000 µs prints 204.8.
        std::printf("synthetic throughput: %.1f MB/s\n",
                    static_cast<double>(synthetic.size()) / percentile(micros, 0.5));
    }
    std::printf("corpus: %zu shaders, %zu bytes, translation median sum %.1f us, worst median %.1f us (goal 2000 us), "
                "compile median sum %s ms\n",
                files.size(), totalBytes, totalMedian, worstMedian,
                context ? compileText(totalCompile).c_str() : "n/a");
    return 0;
}
