// The parts of the plug-in host that need no server: the trust list, wide texts handed to
// plug-ins, and the buffers they hand back.
#include "plugins/PluginMemory.h"
#include "plugins/TrustList.h"
#include "plugins/WideText.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace velmora {
namespace {

using testing::TempDir;
using testing::writeFile;

// The list holds one line per library in the form sha256sum writes; the lines with a 63-character
// digest, an uppercase digest, a name inside a folder and plain garbage must all be dropped, and
// "dir.so" checks that the folder line is not kept under its last component either.
TEST(TrustList, ReadsWhatSha256sumWritesAndSkipsAnythingElse)
{
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    TempDir dir;
    writeFile(dir.file("list"), "# comment\n"
                                "\n" +
                                    a + "  text.so\n" +       // text mode
                                    b + " *binary.so\r\n" +   // binary mode, CR LF
                                    a.substr(1) + "  short.so\n" +
                                    std::string(64, 'A') + "  upper.so\n" +
                                    a + "  sub/dir.so\n" +
                                    "garbage\n");
    TrustList list;
    ASSERT_TRUE(list.load(dir.file("list")));
    EXPECT_EQ(list.digestFor("text.so"), a);
    EXPECT_EQ(list.digestFor("binary.so"), b);
    for (const char* refused : {"short.so", "upper.so", "sub/dir.so", "dir.so", "garbage"})
        EXPECT_EQ(list.digestFor(refused), std::nullopt) << refused;

    // What it saves it reads back the same.
    list.trust("text.so", b);
    // trust replaces the digest of a name already listed; after save and a fresh load, text.so has
    // the new digest and binary.so keeps its own.
    ASSERT_TRUE(list.save(dir.file("list")));
    TrustList again;
    ASSERT_TRUE(again.load(dir.file("list")));
    EXPECT_EQ(again.digestFor("text.so"), b);
    EXPECT_EQ(again.digestFor("binary.so"), b);

    TrustList missing;
    // A list file that does not exist still loads successfully.
    EXPECT_TRUE(missing.load(dir.file("absent")));
}

TEST(TrustList, DigestIsSha256)
{
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WideText, CopiesAreBoundedAndAlwaysTerminated)
{
    // A buffer of 4 holds three characters and the terminator: "abcdef" is cut to "abc", and a
    // shorter text has the rest filled with zeros; a size of 0 or a null buffer makes the copy
    // fail.
    wchar_t buffer[4];
    std::wmemset(buffer, L'x', 4);
    EXPECT_TRUE(copyToWideBuffer(L"abcdef", buffer, 4));
    EXPECT_EQ(std::wstring(buffer), L"abc");
    std::wmemset(buffer, L'x', 4);
    EXPECT_TRUE(copyToWideBuffer(L"a", buffer, 4));
    EXPECT_EQ(std::wstring(buffer, 4), std::wstring(L"a\0\0\0", 4));  // padded
    EXPECT_FALSE(copyToWideBuffer(L"a", buffer, 0));
    EXPECT_FALSE(copyToWideBuffer(L"a", nullptr, 4));
}

TEST(WideText, CharactersThatAreNoCodePointBecomeReplacements)
{
    // 0xD800 is a lone surrogate and 0x110000 lies past the last code point; each turns into the
    // three-byte replacement sequence, while 0x1F600 is encoded in four bytes. The other way, the
    // invalid byte 0xFF becomes one replacement character.
    const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0x1F600, 0};
    EXPECT_EQ(utf8FromWide(text), "a\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(wideFromUtf8("\xC3\xA9\xFF"), std::wstring(L"\u00e9\ufffd"));
}

TEST(PluginMemory, TakesBackOnlyItsOwnBuffersOnce)
{
    // One shared allocator remembers what it handed out: take copies a buffer's text out, ending
    // at the terminator or at the buffer's end, and gives the buffer back, so a second take of the
    // same pointer finds it unknown; a null pointer counts as an empty text.
    PluginMemory& memory = PluginMemory::instance();
    EXPECT_EQ(memory.allocate(-1), nullptr);

    wchar_t* buffer = memory.allocate(3);
    ASSERT_NE(buffer, nullptr);
    std::wmemcpy(buffer, L"xyz", 3);  // no terminator: the text ends with the buffer
    std::wstring text;
    EXPECT_EQ(memory.take(buffer, text), PluginMemory::Taken::Text);
    EXPECT_EQ(text, L"xyz");
    // Already freed, and never allocated here: both are left alone.
    EXPECT_EQ(memory.take(buffer, text), PluginMemory::Taken::NotAllocatedHere);
    wchar_t stack[] = L"stack";
    EXPECT_EQ(memory.take(stack, text), PluginMemory::Taken::NotAllocatedHere);
    EXPECT_EQ(memory.take(nullptr, text), PluginMemory::Taken::Text);
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace velmora
