/*
 * Computes the per-frame values of a translated program. makeUniformBlock fills time, frame, size
 * and local date. packInputValues lays out one vec4 per input in input order; the translated code
 * reads it through the kel_inputs expressions.
 */
#include "shaders/render/ShaderFrameValues.h"

#include <bit>
#include <cmath>
#include <ctime>

namespace kel::shaders {

KelUniformBlock makeUniformBlock(double time, double timeDelta, std::int32_t frame, double width, double height,
                                 std::chrono::system_clock::time_point wallClock)
{
    KelUniformBlock block;
    block.time = static_cast<float>(time);
    block.timeDelta = static_cast<float>(timeDelta);
    block.frame = frame;
    block.resolution[0] = static_cast<float>(width);
    block.resolution[1] = static_cast<float>(height);

    const auto sinceEpoch = wallClock.time_since_epoch();
    // floor rather than truncation keeps the nanosecond remainder non-negative before 1970: −1.5 s
    // gives seconds −2 and a remainder of 0.5 s.
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    // If the local-time conversion fails, the date fields keep the block's initial values.
    if (::localtime_r(&whole, &parts)) {
        const int secondsOfDay = parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
        const float fraction = static_cast<float>(nanoseconds) / 1e9f;
        block.date[0] = static_cast<float>(parts.tm_year + 1900);
        block.date[1] = static_cast<float>(parts.tm_mon + 1);
        block.date[2] = static_cast<float>(parts.tm_mday);
        // As a float this is coarse late in the day: near 86,400 s the spacing between floats is
        // about 0.0078 s.
        block.date[3] = static_cast<float>(secondsOfDay) + fraction;
    }
    return block;
}

std::vector<std::array<float, 4>> packInputValues(const std::vector<ISFDocument::Input>& inputs,
                                                  const std::map<std::string, InputValue>& values,
                                                  const std::map<std::string, std::int64_t>& eventCounts)
{
    using Kind = ISFDocument::Input::Kind;
    std::vector<std::array<float, 4>> packed;
    // At least one slot is reserved, since an empty input list still yields one zero vector.
    packed.reserve(inputs.empty() ? 1 : inputs.size());
    for (const auto& input : inputs) {
        if (input.kind == Kind::event) {
            const auto count = eventCounts.find(input.name);
            // Only whether the count is positive matters: three queued triggers read the same as
            // one. The vet passes no counts, so every event reads 0 there.
            packed.push_back({count != eventCounts.end() && count->second > 0 ? 1.0f : 0.0f, 0, 0, 0});
            continue;
        }
        const auto stored = values.find(input.name);
        const InputValue& value = stored != values.end() ? stored->second : input.defaultValue;
        if (input.kind == Kind::long_) {
            // Sanitised values are whole numbers within range; the guard keeps
            // a stray value from being undefined behaviour in the conversion.
            const double whole = std::trunc(value[0]);
            const std::int32_t integer =
                std::isfinite(whole) && whole >= -2147483648.0 && whole <= 2147483647.0 ? static_cast<std::int32_t>(whole)
                                                                                         : 0;
            // The float carries the integer's bits, not its value: 1 becomes a tiny denormal. The
            // shader side reinterprets it back with as_type<int> or floatBitsToInt.
            packed.push_back({std::bit_cast<float>(integer), 0, 0, 0});
            continue;
        }
        // Doubles narrowed to float, lane by lane.
        packed.push_back({static_cast<float>(value[0]), static_cast<float>(value[1]), static_cast<float>(value[2]),
                          static_cast<float>(value[3])});
    }
    if (packed.empty())
        packed.push_back({0, 0, 0, 0});
    return packed;
}

}  // namespace kel::shaders
