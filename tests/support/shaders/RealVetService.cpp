#include "support/shaders/RealVetService.h"

namespace kel::test {

shaders::ShaderVetService::Options realVetOptions(std::chrono::milliseconds deadline)
{
    shaders::ShaderVetService::Options options;
    options.helperPath = KEL_SHADER_VET_HELPER_PATH;
    options.deadline = deadline * KEL_VET_TEST_SLOWDOWN;
    options.startDeadline *= KEL_VET_TEST_SLOWDOWN;
    return options;
}

std::shared_ptr<shaders::ShaderVetService> makeRealVetService(std::chrono::milliseconds deadline)
{
    return shaders::ShaderVetService::create(realVetOptions(deadline));
}

shaders::ShaderHostService::Options realHostOptions()
{
    shaders::ShaderHostService::Options options;
    options.helperPath = KEL_SHADER_HOST_HELPER_PATH;
    options.startDeadline *= KEL_VET_TEST_SLOWDOWN;
    return options;
}

std::shared_ptr<shaders::ShaderHostService> makeRealHostService()
{
    return shaders::ShaderHostService::create(realHostOptions());
}

}  // namespace kel::test
