/*
 * Compiles and links fragment programs against one vertex shader that they all share, and keeps
 * them in an LRU list with a hash index from source string to list node. get checks the index
 * first and moves a hit to the front. A miss compiles, links, looks up the uniform locations in
 * the caller's order and inserts at the front, evicting the back entry when full. A source that
 * fails at any step is remembered, so later calls return null at once.
 */
#include "platform/gfx/ProgramCache.h"

#include "platform/Log.h"
#include "platform/gfx/GlShaderCompiling.h"
#include "platform/gfx/ShaderLibrary.h"

#include <epoxy/gl.h>

#include <utility>

namespace kel::gfx {

namespace {

const auto& programLog()
{
    static const auto logger = kel::logger("gfx");
    return logger;
}

// Compiles one stage; 0 and the info log on failure.
GLuint compile(ShaderStage stage, const std::string& source, std::string& error)
{
    GlBuildResult shader = compileShader(stage, source);
    if (!shader.ok) {
        error = std::move(shader.log);
        // The failed shader object is deleted here, so a caller only ever sees 0 for a failure.
        glDeleteShader(shader.id);
        return 0;
    }
    return shader.id;
}

}  // namespace

ProgramCache::ProgramCache(std::size_t capacity)
    : m_capacity(capacity)
{
}

ProgramCache::~ProgramCache()
{
    for (auto& entry : m_entries)
        glDeleteProgram(entry.second.id);
    if (m_vertexShader)
        glDeleteShader(m_vertexShader);
}

const Program* ProgramCache::get(const std::string& fragmentSource, const std::vector<std::string>& uniformNames)
{
    if (auto found = m_index.find(fragmentSource); found != m_index.end()) {
        // splice relinks the node without copying it, so the iterator kept in m_index and pointers
        // handed out earlier stay valid.
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return &found->second->second;
    }
    if (m_failed.count(fragmentSource))
        return nullptr;

    // Counts every build attempt, failed ones included.
    ++m_compiled;
    std::string error;
    if (!m_vertexShader) {
        // Compiled once, on the first miss, then attached to every program. A failure here marks
        // only the current fragment source as failed.
        m_vertexShader = compile(ShaderStage::vertex, shaderlib::kVertexShader, error);
        if (!m_vertexShader) {
            programLog()->error("vertex shader failed to compile: {}", error);
            m_failed.insert(fragmentSource);
            return nullptr;
        }
    }
    GLuint fragment = compile(ShaderStage::fragment, fragmentSource, error);
    if (!fragment) {
        programLog()->error("generated program failed to compile: {}\n{}", error, fragmentSource);
        m_failed.insert(fragmentSource);
        return nullptr;
    }
    const GlBuildResult linked = linkProgram(m_vertexShader, fragment);
    // The fragment shader object is not needed after linking, whether the link succeeded or not.
    glDeleteShader(fragment);
    const GLuint program = linked.id;
    if (!linked.ok) {
        programLog()->error("generated program failed to link: {}\n{}", linked.log, fragmentSource);
        glDeleteProgram(program);
        m_failed.insert(fragmentSource);
        return nullptr;
    }

    Program entry;
    entry.id = program;
    entry.locations.reserve(uniformNames.size());
    for (const auto& name : uniformNames)
        entry.locations.push_back(glGetUniformLocation(program, name.c_str()));

    // Evicting the back entry, the least recently used, keeps the entry count at the capacity.
    if (m_entries.size() >= m_capacity) {
        glDeleteProgram(m_entries.back().second.id);
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    m_entries.emplace_front(fragmentSource, std::move(entry));
    // The returned pointer stays valid until a later get evicts this entry.
    m_index.emplace(fragmentSource, m_entries.begin());
    return &m_entries.front().second;
}

}  // namespace kel::gfx
