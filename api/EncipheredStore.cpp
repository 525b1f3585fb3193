/*
 * Keeps a list of records, each a list of text fields, in a file as enciphered bytes. Writing runs
 * encodeRecords, which joins escaped fields with commas and ends each record with a tab. Then seal
 * puts a marker block and a length-and-checksum block before the zero-padded data and enciphers it
 * all under the fixed store key. Reading runs unseal and decodeRecords in reverse, and any
 * mismatch on the way makes read report Damaged, with no records.
 */
#include "api/EncipheredStore.h"

#include "core/Blowfish.h"
#include "core/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

constexpr std::size_t kBlock = Blowfish::kBlockSize;
constexpr std::array<std::uint8_t, kBlock> kMarker = {'Q', 'X', 0, 0, 0, 0, 0, 0};
// The program's own store key. Changing it makes every existing store unreadable.
constexpr std::array<std::uint8_t, 16> kStoreKey = {0x3b, 0xd1, 0x7e, 0x02, 0xa9, 0x54, 0xcf, 0x18,
                                                    0x66, 0xe3, 0x8d, 0x41, 0xb0, 0x2f, 0x95, 0x7c};

// Built on first use and shared by every call; C++ initializes the local static only once, even
// across threads.
const Blowfish& storeCipher()
{
    static const Blowfish cipher{kStoreKey};
    return cipher;
}

// A bitwise checksum computed one bit at a time without a table, starting from all ones and
// inverted at the end; unseal compares it to catch deciphered bytes that were damaged.
std::uint32_t crc32(std::string_view data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t getBigEndian(const std::uint8_t* in)
{
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Escapes only the characters that would end a field or a record, plus % itself, so decoding is
// unambiguous: "a,b%" becomes "a%2Cb%25".
std::string escapeField(const std::string& field)
{
    std::string escaped;
    escaped.reserve(field.size());
    for (const char c : field) {
        switch (c) {
        case '%': escaped += "%25"; break;
        case ',': escaped += "%2C"; break;
        case '\t': escaped += "%09"; break;
        case '\r': escaped += "%0D"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

bool unescapeField(std::string_view field, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // A code cut short at the end of the field, or any code other than these four upper-case
        // ones, makes the whole text unreadable.
        const std::string_view code = field.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "2C")
            out += ',';
        else if (code == "09")
            out += '\t';
        else if (code == "0D")
            out += '\r';
        else
            return false;
        i += 2;
    }
    return true;
}

}  // namespace

std::string EncipheredStore::encodeRecords(const std::vector<Record>& records)
{
    std::string data;
    for (const Record& record : records) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i > 0)
                data += ',';
            data += escapeField(record[i]);
        }
        data += '\t';
    }
    return data;
}

bool EncipheredStore::decodeRecords(std::string_view data, std::vector<Record>& records)
{
    records.clear();
    // Every record ends with a tab, so text that does not end with one has been cut short.
    if (!data.empty() && data.back() != '\t')
        return false;
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t end = data.find('\t', start);
        const std::string_view line = data.substr(start, end - start);
        Record record;
        std::size_t fieldStart = 0;
        // A line without commas is one field; an empty line yields a record of one empty field.
        while (true) {
            const std::size_t comma = line.find(',', fieldStart);
            std::string field;
            if (!unescapeField(line.substr(fieldStart, comma - fieldStart), field))
                return false;
            record.push_back(std::move(field));
            if (comma == std::string_view::npos)
                break;
            fieldStart = comma + 1;
        }
        records.push_back(std::move(record));
        start = end + 1;
    }
    return true;
}

std::string EncipheredStore::seal(std::string_view data)
{
    // Rounds up to whole blocks: 13 bytes with 8-byte blocks pad to 16, so the sealed text is 32
    // bytes with the two header blocks.
    const std::size_t padded = (data.size() + kBlock - 1) / kBlock * kBlock;
    std::vector<std::uint8_t> bytes(2 * kBlock + padded, 0);
    std::memcpy(bytes.data(), kMarker.data(), kBlock);
    // The first block is the marker; the second holds the data's length and its checksum, each
    // four bytes big-endian.
    putBigEndian(bytes.data() + kBlock, static_cast<std::uint32_t>(data.size()));
    putBigEndian(bytes.data() + kBlock + 4, crc32(data));
    if (!data.empty())
        std::memcpy(bytes.data() + 2 * kBlock, data.data(), data.size());
    const bool whole = storeCipher().encryptEcb(bytes);
    (void)whole;  // sized to whole blocks above
    return std::string(bytes.begin(), bytes.end());
}

bool EncipheredStore::unseal(std::string_view sealed, std::string& data)
{
    data.clear();
    if (sealed.size() < 2 * kBlock || sealed.size() % kBlock != 0)
        return false;
    std::vector<std::uint8_t> bytes(sealed.begin(), sealed.end());
    const bool whole = storeCipher().decryptEcb(bytes);
    (void)whole;  // checked to be whole blocks above
    if (std::memcmp(bytes.data(), kMarker.data(), kBlock) != 0)
        return false;
    const std::uint32_t length = getBigEndian(bytes.data() + kBlock);
    // With 16 bytes after the header, a length of 13 leaves 3 bytes of padding; a length of 5
    // would leave 11, a whole block or more, and is refused.
    const std::size_t available = bytes.size() - 2 * kBlock;
    // The padding is shorter than a block and all zero; anything else is not our writing.
    if (length > available || available - length >= kBlock)
        return false;
    for (std::size_t i = 2 * kBlock + length; i < bytes.size(); ++i) {
        if (bytes[i] != 0)
            return false;
    }
    data.assign(reinterpret_cast<const char*>(bytes.data()) + 2 * kBlock, length);
    // The checksum is compared last; on a mismatch, data is emptied as for every other failure.
    if (crc32(data) != getBigEndian(bytes.data() + kBlock + 4)) {
        data.clear();
        return false;
    }
    return true;
}

EncipheredStore::ReadResult EncipheredStore::read(const std::string& file, std::vector<Record>& records)
{
    records.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Damaged;
    struct stat status{};
    std::string bytes;
    // A non-regular file, one larger than kMaxFileBytes, or one fstat cannot read is Damaged
    // without being read.
    bool readWhole = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                     && static_cast<std::uint64_t>(status.st_size) <= kMaxFileBytes;
    if (readWhole) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            // Reads restart after a signal; an error or an early end of file leaves done short and
            // makes the file Damaged.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        readWhole = done == bytes.size();
    }
    ::close(fd);

    std::string data;
    if (!readWhole || !unseal(bytes, data) || !decodeRecords(data, records)) {
        records.clear();
        return ReadResult::Damaged;
    }
    return ReadResult::Loaded;
}

bool EncipheredStore::write(const std::string& file, const std::vector<Record>& records)
{
    // No records means no file, and a file that is already gone counts as written.
    if (records.empty())
        return ::unlink(file.c_str()) == 0 || errno == ENOENT;

    const std::string sealed = seal(encodeRecords(records));
    // The temporary name sits beside the target, so rename stays within one directory and replaces
    // the target in one step: a reader sees the old records or the new, never part of them.
    std::string temporary = file + ".XXXXXX";
    // mkstemp creates the file with mode 0600: tickets carry passwords.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // The data reaches the disk before the rename makes the name point at it.
    const bool written = writeAll(fd, sealed) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace velmora
