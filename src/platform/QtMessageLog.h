#pragma once

namespace kel {

// Sends Qt's own messages (qWarning and the like, from Qt and from code that
// uses Qt's logging) through the log instead of Qt's printing to stderr: each
// to the logger named for its Qt category ("Qt" for Qt's "default"), at the
// matching level, escaped like every other line. Call it first thing in
// main(), before the application object, so that nothing Qt says at start-up
// or at quit bypasses the log. Idempotent; thread-safe.
void installQtMessageLog();

}  // namespace kel
