#pragma once

#include <QColor>

namespace kel::shaders {

// The shader editor's colours as fixed sRGB values: the desktop has no
// calibrated whites or named system colours to ask for, so every machine
// shows these (the system colours as the library's tiles have them).
struct EditorColors {
    static QColor baseText() { return {235, 235, 235}; }    // white 0.92: the text
    static QColor background() { return {23, 23, 23}; }    // white 0.09: behind the text
    static QColor caret() { return {255, 255, 255}; }
    static QColor pink() { return {255, 45, 85}; }          // keywords
    static QColor teal() { return {48, 176, 199}; }         // types and built-ins
    static QColor orange() { return {255, 149, 0}; }        // numbers; the editor's own message
    static QColor brown() { return {162, 132, 94}; }        // preprocessor lines
    static QColor green() { return {52, 199, 89}; }         // comments
    static QColor red() { return {255, 59, 48}; }           // the compile error
    static QColor blue() { return {0, 122, 255}; }          // "Stage Preview Active"
};

}  // namespace kel::shaders
