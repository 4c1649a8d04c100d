#pragma once

#include "FakeRuntimeControl.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kel::test {

// The path of a test runtime: runtimes/<folder>/<file>.
std::string runtimePath(const std::string& folder, const std::string& file);
// A runtime in the bundle layout of the running test executable:
// <executable folder>/../lib/kelvarin/<file>, where the application looks.
std::string bundleRuntimePath(const std::string& file);
// Whether that file is loaded into this process now (an RTLD_NOLOAD probe).
bool isLoaded(const std::string& path);

// The control functions of one loaded test runtime, reached through the
// handle of the very file the bridge opened. Opening it here (when the bridge
// has not) loads it.
class FakeRuntime {
public:
    explicit FakeRuntime(const std::string& path);
    ~FakeRuntime();
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    template <typename Function>
    Function* fn(const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(name));
    }

    std::int64_t ndiCount(const char* name) const { return fn<decltype(fake_ndi_count)>("fake_ndi_count")(name); }
    std::int64_t omtCount(const char* name) const { return fn<decltype(fake_omt_count)>("fake_omt_count")(name); }

private:
    void* symbol(const char* name) const;
    void* m_handle;
};

}  // namespace kel::test
