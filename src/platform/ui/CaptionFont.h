#pragma once

#include <QFont>

namespace kel {

// The font of captions and small secondary texts: the application font two
// points smaller, at least 8 points. GUI thread (reads the application font).
QFont captionFont();

}  // namespace kel
