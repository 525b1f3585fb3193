#include "plugins/PluginLibrary.h"

#include "core/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace velmora {

namespace {

// Closes a descriptor when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

constexpr int kMaxDescriptorTries = 64;

}  // namespace

PluginLibrary::PluginLibrary(const std::string& name, const std::string& bytes)
    : m_name(name)
{
    const Descriptor memory(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (memory.get() < 0) {
        m_error = std::string("cannot create an in-memory copy: ") + std::strerror(errno);
        return;
    }
    if (!writeAll(memory.get(), bytes)) {
        m_error = std::string("cannot write the in-memory copy: ") + std::strerror(errno);
        return;
    }
    // The dynamic loader knows a library by the path it was opened with and hands out the
    // one already loaded for a path it has seen. Descriptor numbers come back after they
    // are closed, and a library of an earlier run may still be mapped under one, so a path
    // in use is passed over for another descriptor of the same copy.
    std::vector<std::unique_ptr<Descriptor>> duplicates;
    int descriptor = memory.get();
    std::string path;
    for (int attempt = 0;; ++attempt) {
        path = "/proc/self/fd/" + std::to_string(descriptor);
        void* existing = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!existing)
            break;
        ::dlclose(existing);
        if (attempt == kMaxDescriptorTries) {
            m_error = "no free name to load it under";
            return;
        }
        duplicates.push_back(std::make_unique<Descriptor>(::dup(memory.get())));
        descriptor = duplicates.back()->get();
        if (descriptor < 0) {
            m_error = std::string("cannot duplicate the in-memory copy: ") + std::strerror(errno);
            return;
        }
    }
    // The loader maps the library from the descriptor, which may be closed afterwards.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        m_error = why ? why : "the library cannot be loaded";
        // The message names the descriptor's path; the library's own name says more.
        if (m_error.rfind(path, 0) == 0)
            m_error.replace(0, path.size(), name);
    }
}

PluginLibrary::~PluginLibrary()
{
    if (m_handle)
        ::dlclose(m_handle);
}

void* PluginLibrary::symbol(const char* name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

}  // namespace velmora
