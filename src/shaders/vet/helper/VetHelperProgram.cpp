// kelvarin-shader-vet: checks programs for the vet service and draws the
// library's shader thumbnails.

#include "shaders/helper/HelperProgram.h"
#include "shaders/vet/ShaderVetService.h"
#include "shaders/vet/helper/VetHelperLoop.h"

#include <unistd.h>

namespace kel::shaders {

const HelperProgram kHelperProgram{
    .name = ShaderVetService::kHelperName,
    .enterScheduling = nullptr,
    .serve = [](gfx::GlContext& context) {
        VetHelperLoop loop(context);
        return loop.run(STDIN_FILENO, STDOUT_FILENO);
    },
};

}  // namespace kel::shaders
