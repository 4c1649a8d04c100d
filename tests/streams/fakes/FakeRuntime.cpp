/*
 * Locates test runtime files and wraps a dlopen handle to one of them. The constructor opens the
 * library, or takes another reference if it is already loaded, and throws when it cannot. symbol
 * looks up control functions by name and throws when one is missing; the destructor drops the
 * reference. isLoaded probes with RTLD_NOLOAD and never loads anything.
 */
#include "FakeRuntime.h"

#include <dlfcn.h>
#include <stdexcept>

namespace kel::test {

std::string runtimePath(const std::string& folder, const std::string& file)
{
    return std::string(KEL_STREAMS_RUNTIMES) + "/" + folder + "/" + file;
}

std::string bundleRuntimePath(const std::string& file)
{
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    return (executable.parent_path() / ".." / "lib" / "kelvarin" / file).lexically_normal().string();
}

bool isLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

FakeRuntime::FakeRuntime(const std::string& path)
    : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (!m_handle)
        throw std::runtime_error("cannot open test runtime " + path + ": " + dlerror());
}

FakeRuntime::~FakeRuntime()
{
    dlclose(m_handle);
}

void* FakeRuntime::symbol(const char* name) const
{
    void* found = dlsym(m_handle, name);
    if (!found)
        throw std::runtime_error(std::string("test runtime has no ") + name);
    return found;
}

}  // namespace kel::test
