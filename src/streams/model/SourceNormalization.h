#pragma once

#include "streams/model/NDISourceDescriptor.h"
#include "streams/model/OMTSourceDescriptor.h"

#include <string>
#include <vector>

namespace kel::streams {

// The cleaned-up source lists that discovery publishes: entries with an empty
// key dropped, one entry per key (a later one replaces an earlier one), sorted
// by the current locale's case-insensitive comparison. NDI sorts by name; OMT
// by name, then by address. Texts that are not valid UTF-8 are kept as bytes
// and compare as if their bad bytes were replacement characters.
std::vector<NDISourceDescriptor> normalizeNDISources(std::vector<NDISourceDescriptor> sources);
std::vector<OMTSourceDescriptor> normalizeOMTSources(std::vector<OMTSourceDescriptor> sources);

// The name shown for an OMT address: the text inside its last parentheses,
// trimmed, when the address ends with ")"; otherwise, or when that text is
// empty, the address itself. '10.0.0.5:6400 (Stage Left)' gives 'Stage Left'.
// Bytes that are not valid UTF-8 are kept; only ASCII white space is trimmed
// around them.
std::string omtDisplayName(const std::string& address);

}  // namespace kel::streams
