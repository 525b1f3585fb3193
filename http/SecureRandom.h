#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Unpredictable values from the operating system's random source, for everything a
// client must not be able to guess: session ids and share-link codes.
class SecureRandom {
public:
    // The characters of session ids and ticket codes. The historical alphabet has 62
    // characters but never draws its last one, so "Z" is not part of it; codes keep that
    // look so clients that validate them keep working.
    static constexpr std::string_view kCodeAlphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY";

    // Fills size bytes at data. Waits for the kernel's pool to be initialised; a source
    // that cannot deliver at all ends the program, because carrying on would hand out
    // guessable secrets.
    static void fill(void* data, std::size_t size);

    // length characters, each drawn uniformly from alphabet (1 to 256 bytes; duplicates
    // would weigh their byte more). Rejection sampling keeps every character equally
    // likely whatever the alphabet's size.
    static std::string code(std::size_t length, std::string_view alphabet = kCodeAlphabet);
};

}  // namespace velmora
