#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kel::gfx {

// A linked GLSL program with the locations of its uniforms, in the order the
// generator listed them.
struct Program {
    unsigned id = 0;
    std::vector<int> locations;
};

// Linked programs keyed by their fragment source, least recently used dropped
// beyond the capacity. Render thread only, context current. A source that
// fails to compile is an internal fault: it is logged once at error level with
// the info log and the source, remembered, and never retried.
class ProgramCache {
public:
    explicit ProgramCache(std::size_t capacity);
    ~ProgramCache();
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;

    // The program for the source, compiled on first use; null on failure.
    const Program* get(const std::string& fragmentSource, const std::vector<std::string>& uniformNames);
    std::uint64_t compiledCount() const { return m_compiled; }

private:
    using Entry = std::pair<std::string, Program>;
    std::size_t m_capacity;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::unordered_set<std::string> m_failed;
    std::uint64_t m_compiled = 0;
    unsigned m_vertexShader = 0;
};

}  // namespace kel::gfx
