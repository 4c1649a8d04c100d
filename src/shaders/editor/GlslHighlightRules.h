#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kel::shaders {

class Rx;

enum class HighlightRole { keyword, typeOrBuiltin, number, preprocessor, comment };

// One coloured stretch of a line; start and length count UTF-16 units, as
// QString does.
struct HighlightSpan {
    std::int32_t start;
    std::int32_t length;
    HighlightRole role;

    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

// The six colouring rules of the GLSL editor, compiled once. Matching runs on
// the GUI thread. A rule that ICU cannot finish on a line ends the line's
// matching with the spans found so far (one warning per process, category
// "ShaderEditor"): colouring never throws into the widget.
class GlslHighlightRules {
public:
    static const GlslHighlightRules& shared();

    GlslHighlightRules();
    ~GlslHighlightRules();
    GlslHighlightRules(const GlslHighlightRules&) = delete;
    GlslHighlightRules& operator=(const GlslHighlightRules&) = delete;

    // Every match of every rule in one line of text (no line break inside),
    // rule by rule in order; a later span overrides an earlier one where they
    // overlap.
    std::vector<HighlightSpan> spans(std::u16string_view line) const;

private:
    struct Rule {
        std::unique_ptr<Rx> pattern;
        HighlightRole role;
    };
    std::vector<Rule> m_rules;
};

}  // namespace kel::shaders
