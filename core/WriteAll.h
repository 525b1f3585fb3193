#pragma once

#include <string_view>

namespace velmora {

// Writes every byte to the descriptor, going on after short writes and interrupted calls.
// False when a write fails (errno tells why) or writes nothing.
[[nodiscard]] bool writeAll(int descriptor, std::string_view bytes);

}  // namespace velmora
