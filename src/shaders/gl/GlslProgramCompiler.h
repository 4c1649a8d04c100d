#pragma once

#include "platform/Result.h"
#include "shaders/translate/GlslProgram.h"

#include <string>

namespace kel::shaders {

// A linked GL program object. Move-only; its destructor deletes the program,
// so it must be destroyed on the thread where its context is current (or
// released and its deletion posted there).
class GlProgramHandle {
public:
    GlProgramHandle() = default;
    explicit GlProgramHandle(unsigned int id)
        : m_id(id)
    {
    }
    ~GlProgramHandle();
    GlProgramHandle(GlProgramHandle&& other) noexcept;
    GlProgramHandle& operator=(GlProgramHandle&& other) noexcept;
    GlProgramHandle(const GlProgramHandle&) = delete;
    GlProgramHandle& operator=(const GlProgramHandle&) = delete;

    unsigned int id() const { return m_id; }
    explicit operator bool() const { return m_id != 0; }
    // Gives up ownership without deleting.
    unsigned int release();

private:
    unsigned int m_id = 0;
};

struct CompiledGlslProgram {
    GlProgramHandle program;
    // Warnings of a successful compile and link, mapped like errors; empty
    // when there were none.
    std::string log;
};

// Compiles and links a translated GLSL program on the GL 4.5 core context
// current on the calling thread. On failure the error's message is the
// compiler and linker log with its line numbers mapped to "shader:N",
// "kel_host:N" and "kel_prelude:N".
class GlslProgramCompiler {
public:
    static Result<CompiledGlslProgram> compile(const GlslProgram& program);
};

}  // namespace kel::shaders
