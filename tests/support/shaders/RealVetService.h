#pragma once

#include "shaders/host/ShaderHostService.h"
#include "shaders/vet/ShaderVetService.h"

#include <chrono>
#include <memory>

namespace kel::test {

// Options for a vet service over the helper as built. Under a sanitizer the
// helper carries its runtime too and starts and compiles several times
// slower, so the deadline and the start deadline are scaled; the refusal
// texts stay the same whatever the deadline.
shaders::ShaderVetService::Options realVetOptions(std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));
std::shared_ptr<shaders::ShaderVetService> makeRealVetService(
    std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));
// Shader hosts over the host helper as built, with the start deadline
// scaled alike.
shaders::ShaderHostService::Options realHostOptions();
std::shared_ptr<shaders::ShaderHostService> makeRealHostService();

}  // namespace kel::test
