/*
 * Parses a JSON scene for kel-compose into a canvas size and a render snapshot. It starts from the
 * neutral master and neutral layer states and overwrites only the fields that the document names.
 * Every check goes through fail, which throws a SceneError carrying a dotted JSON path. parseScene
 * catches that error at the top and returns it as an Error, so the helpers never return failure
 * codes. Field names map to setter tables, and readFields rejects any key that is not in the
 * table.
 */
#include "SceneFile.h"

#include "support/rendering/RenderScenes.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace kel::tools {

namespace {

using nlohmann::json;

// Is thrown only by fail and caught only inside parseScene, so it never leaves this file.
struct SceneError {
    std::string message;
};

[[noreturn]] void fail(const std::string& path, const std::string& message)
{
    throw SceneError{path + ": " + message};
}

// Integers and floats are both accepted. A JSON boolean is not a number to nlohmann::json, so
// `true` fails here.
double number(const json& value, const std::string& path)
{
    if (!value.is_number())
        fail(path, std::string("expected a number, found ") + value.type_name());
    return value.get<double>();
}

// Returns the same reference, so a call can check a value and be iterated over in one expression.
const json& object(const json& value, const std::string& path)
{
    if (!value.is_object())
        fail(path, std::string("expected an object, found ") + value.type_name());
    return value;
}

// Applies every key of `value` through `setters`; an unknown key fails.
template <typename Target>
void readFields(const json& value, const std::string& path, Target& target,
                const std::map<std::string, std::function<void(Target&, const json&, const std::string&)>>& setters)
{
    for (const auto& [key, field] : object(value, path).items()) {
        const auto setter = setters.find(key);
        if (setter == setters.end())
            fail(path + "." + key, "unknown key");
        // The path grows by one segment per level, for example "layers.l1" plus ".blendMode".
        setter->second(target, field, path + "." + key);
    }
}

template <typename Target>
using Setters = std::map<std::string, std::function<void(Target&, const json&, const std::string&)>>;

template <typename Target, typename Field>
std::pair<const std::string, std::function<void(Target&, const json&, const std::string&)>> numberField(
    const char* name, Field Target::*member)
{
    // The double is cast to the member's own type, so a float member is narrowed. Ranges are not
    // checked here.
    return {name, [member](Target& target, const json& value, const std::string& path) {
                target.*member = static_cast<Field>(number(value, path));
            }};
}

// This table has no keystone entry, so a "keystone" key under master fails as an unknown key.
Setters<rendering::MasterRenderState> masterSetters()
{
    using M = rendering::MasterRenderState;
    return {numberField("intensity", &M::intensity), numberField("scale", &M::scale),
            numberField("positionX", &M::positionX), numberField("positionY", &M::positionY),
            numberField("cropTop", &M::cropTop),     numberField("cropBottom", &M::cropBottom),
            numberField("cropLeft", &M::cropLeft),   numberField("cropRight", &M::cropRight),
            numberField("rotationRadians", &M::rotationRadians)};
}

Setters<rendering::LayerRenderState> layerSetters(const std::filesystem::path& baseDirectory)
{
    using L = rendering::LayerRenderState;
    Setters<L> setters = {
        numberField("red", &L::red),
        numberField("green", &L::green),
        numberField("blue", &L::blue),
        numberField("intensity", &L::intensity),
        numberField("hueAngle", &L::hueAngle),
        numberField("saturation", &L::saturation),
        numberField("contrast", &L::contrast),
        numberField("blurRadius", &L::blurRadius),
        numberField("playbackRate", &L::playbackRate),
        numberField("scale", &L::scale),
        numberField("positionX", &L::positionX),
        numberField("positionY", &L::positionY),
        numberField("cropTop", &L::cropTop),
        numberField("cropBottom", &L::cropBottom),
        numberField("cropLeft", &L::cropLeft),
        numberField("cropRight", &L::cropRight),
        numberField("rotationRadians", &L::rotationRadians),
    };
    setters["blendMode"] = [](L& target, const json& value, const std::string& path) {
        if (!value.is_string())
            fail(path, std::string("expected a string, found ") + value.type_name());
        const auto text = value.get<std::string>();
        // Which spellings are accepted is decided by layerBlendModeFromRawString; an unrecognised
        // one fails with the text quoted.
        const auto mode = control::layerBlendModeFromRawString(text);
        if (!mode)
            fail(path, "unknown blend mode \"" + text + "\"");
        target.blendMode = *mode;
    };
    setters["image"] = [baseDirectory](L& target, const json& value, const std::string& path) {
        if (!value.is_string())
            fail(path, std::string("expected a string, found ") + value.type_name());
        // The path is joined onto baseDirectory with std::filesystem's `/`, so an absolute path in
        // the JSON replaces the base. Whether the file exists is not checked here.
        target.source = rendering::ImageFileSource{baseDirectory / value.get<std::string>()};
    };
    return setters;
}

}  // namespace

Result<Scene> parseScene(const std::string& text, const std::filesystem::path& baseDirectory)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        // Syntax errors are caught apart from SceneError and reported against "(document)", since
        // they have no JSON path.
        return Error{std::string("(document): malformed JSON: ") + error.what()};
    }
    try {
        Scene scene;
        // The master starts neutral, so a document without a "master" key still has a complete
        // master state.
        scene.snapshot.master = test::neutralMaster();
        bool hasCanvas = false;
        for (const auto& [key, value] : object(root, "(document)").items()) {
            if (key == "canvas") {
                hasCanvas = true;
                const auto& canvas = object(value, "canvas");
                for (const auto& [field, size] : canvas.items()) {
                    if (field == "width")
                        scene.width = number(size, "canvas.width");
                    else if (field == "height")
                        scene.height = number(size, "canvas.height");
                    else
                        fail("canvas." + field, "unknown key");
                }
                // This check comes after the loop, because the loop catches unknown keys but not
                // missing ones.
                if (!canvas.contains("width") || !canvas.contains("height"))
                    fail("canvas", "needs width and height");
            } else if (key == "master") {
                readFields(value, "master", scene.snapshot.master, masterSetters());
            } else if (key == "layers") {
                // The layer setters are built once for all layers; each image setter holds its own
                // copy of baseDirectory.
                const auto setters = layerSetters(baseDirectory);
                for (const auto& [layerKey, layerValue] : object(value, "layers").items()) {
                    std::optional<control::LayerID> id;
                    // The key is matched against caseName of each entry in kLayerIDs, and any key
                    // with no match fails.
                    for (auto candidate : control::kLayerIDs)
                        if (control::caseName(candidate) == layerKey)
                            id = candidate;
                    if (!id)
                        fail("layers." + layerKey, "unknown layer (use l1 to l4)");
                    // Each named layer starts from the neutral state. Layers not named in the
                    // document are left as the snapshot holds them.
                    auto state = test::neutralLayer();
                    readFields(layerValue, "layers." + layerKey, state, setters);
                    scene.snapshot.layers[*id] = state;
                }
            } else {
                fail(key, "unknown key");
            }
        }
        // A canvas is required, but its size is not range-checked here.
        if (!hasCanvas)
            fail("canvas", "missing");
        return scene;
    } catch (const SceneError& error) {
        return Error{error.message};
    }
}

}  // namespace kel::tools
