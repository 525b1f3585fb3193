/*
 * allocate records each malloc'd buffer with its character count. take looks the pointer up,
 * erases its record and frees it, so a second take of the same pointer finds nothing to free.
 */
#include "plugins/PluginMemory.h"

#include <cstdlib>
#include <wchar.h>

namespace velmora {

PluginMemory& PluginMemory::instance()
{
    static PluginMemory memory;
    return memory;
}

wchar_t* PluginMemory::allocate(int count)
{
    if (count < 0)
        return nullptr;
    const auto characters = static_cast<std::size_t>(count);
    // A buffer of no characters is still a distinct pointer the plug-in may hand back.
    auto* buffer = static_cast<wchar_t*>(std::malloc((characters == 0 ? 1 : characters) * sizeof(wchar_t)));
    if (!buffer)
        return nullptr;
    std::lock_guard lock(m_mutex);
    m_buffers.emplace(buffer, characters);
    return buffer;
}

PluginMemory::Taken PluginMemory::take(wchar_t* buffer, std::wstring& text)
{
    text.clear();
    if (!buffer)
        return Taken::Text;
    std::size_t characters = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_buffers.find(buffer);
        if (found == m_buffers.end())
            return Taken::NotAllocatedHere;
        characters = found->second;
        m_buffers.erase(found);
    }
    // wcsnlen stops at the recorded count: a buffer from allocate(5) with no NUL gives 5
    // characters, and one from allocate(0) gives none despite its 1-character block.
    text.assign(buffer, ::wcsnlen(buffer, characters));
    std::free(buffer);
    return Taken::Text;
}

}  // namespace velmora
