// kelvarin-shader-host: draws every frame of one shader layer, preview or
// staged preview, for the host service.

#include "shaders/helper/HelperProgram.h"
#include "shaders/host/ShaderHostPriority.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/host/helper/ShaderHostLoop.h"

#include <unistd.h>

namespace kel::shaders {

const HelperProgram kHelperProgram{
    .name = ShaderHostService::kHelperName,
    .enterScheduling = enterHostScheduling,
    .serve = [](gfx::GlContext& context) {
        ShaderHostLoop loop(context);
        return loop.run(STDIN_FILENO);
    },
};

}  // namespace kel::shaders
