#include "streams/StreamOutputController.h"

namespace kel::streams {

StreamOutputController::StreamOutputController(app::AppPreferences& preferences)
    : m_preferences(preferences)
    , m_ndiOutputStatusMessage(std::nullopt)
    , m_omtOutputStatusMessage(std::nullopt)
{
}

}  // namespace kel::streams
