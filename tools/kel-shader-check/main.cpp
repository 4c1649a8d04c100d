// kel-shader-check FILE...
// Translates each shader file and compiles and links its GLSL program on a
// headless OpenGL context, so operators can check shaders before a show.
// Prints "OK <file>" or "ERROR <file>: <message>" per file; exits 0 when every
// file is OK, 1 otherwise, 2 on a bad argument.

#include "platform/ReadWholeFile.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "shaders/gl/GlslProgramCompiler.h"
#include "shaders/text/ShaderFileText.h"
#include "shaders/translate/ShaderShim.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: kel-shader-check FILE...\n";

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The message to show for one file, or empty when it is fine.
std::string check(const std::string& path)
{
    const auto text = kel::readWholeFile(path);
    if (!text.ok() || !text.value()) {
        return "cannot read the file";
    }
    // The application takes no larger text; the check says so as it would.
    if (auto refusal = kel::shaders::shaderSizeRefusal(text.value()->size()))
        return *refusal;
    kel::shaders::ShaderShim::Program program;
    try {
        program = kel::shaders::ShaderShim::translate(*text.value());
    } catch (const kel::shaders::ISFDocument::Failure& failure) {
        return failure.message;
    }
    const auto compiled = kel::shaders::GlslProgramCompiler::compile(program.glsl);
    if (!compiled.ok()) {
        return firstLine(compiled.error().message);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            std::cerr << "kel-shader-check: unknown option " << argument << "\n" << kUsage;
            return 2;
        }
        files.push_back(argument);
    }
    if (files.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    std::unique_ptr<kel::gfx::EglSurfacelessContext> context;
    try {
        context = kel::gfx::EglSurfacelessContext::create();
    } catch (const std::exception& e) {
        std::cerr << "kel-shader-check: no headless OpenGL context: " << e.what() << "\n";
        return 1;
    }

    bool allOk = true;
    for (const std::string& file : files) {
        const std::string message = check(file);
        if (message.empty()) {
            std::cout << "OK " << file << "\n";
        } else {
            std::cout << "ERROR " << file << ": " << message << "\n";
            allOk = false;
        }
    }
    return allOk ? 0 : 1;
}
