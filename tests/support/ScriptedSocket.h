#pragma once

#include "http/TAsyncSocket.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace velmora::testing {

// Hands out the scripted chunks one recv at a time and collects everything sent; an empty
// script reads as a peer that stays silent (waits time out).
class ScriptedSocket final : public TAsyncSocket {
public:
    ScriptedSocket(std::deque<std::string> chunks, std::string& sent) : m_chunks(std::move(chunks)), m_sent(sent) {}
    ssize_t send(const void* data, std::size_t count) override
    {
        m_sent.append(static_cast<const char*>(data), count);
        return static_cast<ssize_t>(count);
    }
    ssize_t recv(void* buffer, std::size_t size) override
    {
        if (m_chunks.empty())
            return 0;
        std::string& chunk = m_chunks.front();
        const std::size_t take = std::min(size, chunk.size());
        std::memcpy(buffer, chunk.data(), take);
        chunk.erase(0, take);
        if (chunk.empty())
            m_chunks.pop_front();
        return static_cast<ssize_t>(take);
    }
    int waitReadable(int, int) override { return m_chunks.empty() ? 1 : 0; }
    int waitWritable(int, int) override { return 0; }
    int close() override { return 0; }
    const std::uint32_t* peerAddress() const override { return nullptr; }
    int shutdown(int) override { return 0; }

private:
    std::deque<std::string> m_chunks;
    std::string& m_sent;
};

}  // namespace velmora::testing
