#pragma once

namespace kel::library {

// Opens the shader editor window of a library slot, or brings the open one to the front and makes
// it key. GUI thread; never fails; the slot need not hold a shader. The implementation holds what it
// needs (the central state) from its construction and keeps its windows in its own table.
class ShaderEditorPresenting {
public:
    virtual ~ShaderEditorPresenting() = default;
    virtual void open(int slot) = 0;
};

// Opens the NDI or OMT source window of a library slot, or brings the open one to the front, then
// activates the application. GUI thread; never fails. One instance per protocol; the implementation
// holds the central state and its discovery object from its construction.
class SourceConfigurationPresenting {
public:
    virtual ~SourceConfigurationPresenting() = default;
    virtual void present(int slot) = 0;
};

}  // namespace kel::library
