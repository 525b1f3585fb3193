#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmora {

// The wide-character buffers handed to plug-ins. Every buffer is remembered with its size
// until the host takes it back, so the host frees only what it allocated and never reads a
// returned body beyond its end, whatever pointer a plug-in returns. Shared by every
// connection thread; the lock is a leaf.
class PluginMemory final {
public:
    static PluginMemory& instance();

    // A buffer for count characters (uninitialised); null for a negative count or when
    // memory is short.
    wchar_t* allocate(int count);

    enum class Taken { Text, NotAllocatedHere };
    // Takes a buffer back: its text up to the first NUL (or its end) goes to text and the
    // buffer is freed. A pointer this host did not hand out, or already took back, is left
    // alone. null gives empty text.
    Taken take(wchar_t* buffer, std::wstring& text);

private:
    std::mutex m_mutex;
    std::unordered_map<const wchar_t*, std::size_t> m_buffers;  // buffer -> characters
};

}  // namespace velmora
