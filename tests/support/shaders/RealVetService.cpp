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
    // Each host a scheduling group of its own at nice 0: the idle class
    // alone would let whatever else this test's session runs (the rest of
    // the suite, a stress program started beside it) starve the hosts the
    // test waits for, and a group at nice 19 would let any other session's
    // work do so. What the tests check does not depend on how hosts are
    // scheduled; the benchmark measures that.
    options.priority.ownGroup = true;
    options.priority.groupNice = 0;
    options.startDeadline *= KEL_VET_TEST_SLOWDOWN;
    return options;
}

std::shared_ptr<shaders::ShaderHostService> makeRealHostService()
{
    return shaders::ShaderHostService::create(realHostOptions());
}

}  // namespace kel::test
