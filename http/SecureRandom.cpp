/*
 * Fills buffers from getrandom, moving to /dev/urandom for whatever is still missing and ending
 * the program if neither delivers. code() draws bytes in pools of 64 and keeps only those below
 * the largest multiple of the alphabet's size.
 */
#include "http/SecureRandom.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace velmora {
namespace {

// For kernels or sandboxes without getrandom(2).
bool fillFromDevice(unsigned char* out, std::size_t size)
{
    // O_CLOEXEC keeps the descriptor from passing to programs started by this process.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or any error but EINTR stops the loop; a partial fill then returns false.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == size;
}

}  // namespace

void SecureRandom::fill(void* data, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // Flags 0 read the kernel's urandom pool and block until it has been initialised.
        const ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes already delivered by getrandom are kept; the device only fills the remainder.
        if (fillFromDevice(out + done, size - done))
            return;
        std::fputs("velmoradesk: the system random source failed\n", stderr);
        std::abort();
    }
}

std::string SecureRandom::code(std::size_t length, std::string_view alphabet)
{
    if (alphabet.empty() || alphabet.size() > 256) {
        std::fputs("velmoradesk: SecureRandom::code needs 1 to 256 characters\n", stderr);
        std::abort();
    }
    // Bytes at or above the largest multiple of the alphabet's size would favour the
    // first characters; they are drawn again.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
    std::string out;
    out.reserve(length);
    std::array<unsigned char, 64> pool{};
    // Starting at the pool's end forces a fill on the first pass; bytes left over at the end are
    // discarded.
    std::size_t used = pool.size();
    while (out.size() < length) {
        if (used == pool.size()) {
            fill(pool.data(), pool.size());
            used = 0;
        }
        const unsigned byte = pool[used++];
        if (byte < limit)
            out += alphabet[byte % alphabet.size()];
    }
    return out;
}

}  // namespace velmora
