#pragma once

// Internal to the shader core: ISF reading on text already converted to
// UTF-16, so that a translation converts its input only once.

#include "shaders/isf/ISFDocument.h"

#include <unicode/unistr.h>

#include <optional>

namespace kel::shaders::isf {

// ISFDocument::parse on UTF-16 text; also hands out the body as UTF-16.
// Throws ISFDocument::Failure, or RxError when the regular-expression engine
// fails.
std::optional<ISFDocument> parse(const icu::UnicodeString& source, icu::UnicodeString* body);

}  // namespace kel::shaders::isf
