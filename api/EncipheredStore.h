#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The file format of the small tables the program keeps in the profile folder
// (mapping.db, tickets.db): records of text fields in an enciphered container.
//
// The data is the records joined in order, each followed by a TAB. Within a record the
// fields are separated by ",". So that every text survives the trip, each field is
// escaped first: "%" as "%25", "," as "%2C", TAB as "%09" and CR as "%0D".
//
// The container holds whole 8-byte blocks, all enciphered with Blowfish in ECB mode under
// the program's fixed store key:
//   block 0  the marker: "QX" and six zero bytes
//   block 1  the data's length in bytes and its CRC-32, both big-endian 32-bit numbers
//   then     the data, padded with zero bytes to whole blocks
// The length and the checksum let a truncated, overwritten or foreign file be told from
// a store. The cipher only hides the contents from a casual look; it is no protection
// against anyone who has this program. Files are created readable by their owner only.
class EncipheredStore final {
public:
    using Record = std::vector<std::string>;

    enum class ReadResult {
        Loaded,
        Missing,
        // Unreadable, or not a whole and intact store; no records are returned.
        Damaged,
    };

    // A store larger than this is not read: no table of the program comes near it.
    static constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

    [[nodiscard]] static ReadResult read(const std::string& file, std::vector<Record>& records);

    // Replaces the file atomically (a temporary file beside it, renamed over it), so a
    // crash leaves either the old or the new store. No records remove the file. False
    // when the file could not be written or removed; the old file is then unchanged.
    [[nodiscard]] static bool write(const std::string& file, const std::vector<Record>& records);

    // The two layers, exposed for tests of damaged files.
    static std::string encodeRecords(const std::vector<Record>& records);
    // False when the text is not a sequence of well-formed records.
    [[nodiscard]] static bool decodeRecords(std::string_view data, std::vector<Record>& records);
    static std::string seal(std::string_view data);
    // False when the bytes are not an intact container.
    [[nodiscard]] static bool unseal(std::string_view bytes, std::string& data);
};

}  // namespace velmora
