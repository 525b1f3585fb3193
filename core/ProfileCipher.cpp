#include "core/ProfileCipher.h"

#include "core/Blowfish.h"
#include "core/Text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kMark = "Cfx_";
constexpr std::size_t kMaxStoredChars = 511;
constexpr std::array<std::uint8_t, 8> kKey = {0x5a, 0x0e, 0xc3, 0x71, 0x9d, 0x26, 0xb8, 0x4f};

// 511 hexadecimal digits hold at most 31 whole blocks: 248 bytes less the mark.
static_assert(kMaxEncipheredValueBytes == (kMaxStoredChars / 16) * 8 - kMark.size());

const Blowfish& profileCipher()
{
    static const Blowfish cipher{kKey};
    return cipher;
}

}  // namespace

std::string encryptProfileValue(std::string_view value)
{
    if (value.empty()) {
        return {};
    }
    std::vector<std::uint8_t> bytes(kMark.begin(), kMark.end());
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.resize((bytes.size() + Blowfish::kBlockSize - 1) / Blowfish::kBlockSize * Blowfish::kBlockSize,
                 ' ');
    const bool whole = profileCipher().encryptEcb(bytes);
    (void)whole;  // the size was just rounded up to whole blocks

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

std::string decryptProfileValue(std::string_view stored)
{
    stored = stored.substr(0, kMaxStoredChars);
    if (stored.empty() || stored.size() % 8 != 0) {
        return {};
    }
    // The digit count is a multiple of 8, so the byte count is a multiple of 4: at most
    // one half block, which is completed with zero bytes and cut off again afterwards.
    const std::size_t length = stored.size() / 2;
    std::vector<std::uint8_t> bytes((length + Blowfish::kBlockSize - 1) / Blowfish::kBlockSize *
                                        Blowfish::kBlockSize,
                                    0);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(text::hexDigitValue(stored[2 * i]) * 16 +
                                             text::hexDigitValue(stored[2 * i + 1]));
    }
    const bool whole = profileCipher().decryptEcb(bytes);
    (void)whole;  // sized to whole blocks above
    bytes.resize(length);

    // The plain text is a zero-terminated byte string: it ends at the first zero byte.
    std::string plain(bytes.begin(), bytes.end());
    plain.resize(plain.find('\0') == std::string::npos ? plain.size() : plain.find('\0'));
    plain = text::trim(text::sanitizeUtf8(plain));
    if (plain.size() <= kMark.size() || !plain.starts_with(kMark)) {
        return {};
    }
    // Blanks right after the mark are dropped too, so an enciphered value loses its
    // surrounding blanks exactly as every plain profile value does.
    return text::trimLeft(plain.substr(kMark.size()));
}

}  // namespace velmora
