/*
 * Tests DeadPropertyStore directly, without HTTP. apply takes a batch of changes and either makes
 * all of them or none; list returns what is stored. The tests move files with std::filesystem
 * themselves and call the matching store hooks: replacing before the rename that swaps in an
 * upload, and moved, removed or created after the change on disk. Every parameterized test runs
 * under both the extended-attribute and the sidecar backend. A separate test checks how
 * XattrProperties encodes property names as attribute names.
 */
#include "dav/DeadPropertyStore.h"
#include "dav/SidecarProperties.h"
#include "dav/XattrProperties.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>

namespace velmora {
namespace {

using Change = DeadPropertyStore::Change;
using Mode = DeadPropertyStore::Mode;

// The store of the process in the given mode for one test, then back to automatic.
class ModeGuard {
public:
    // Switches the singleton for the guard's lifetime; the destructor restores Automatic even when
    // the test fails or is skipped.
    explicit ModeGuard(Mode mode) { DeadPropertyStore::instance().setMode(mode); }
    ~ModeGuard() { DeadPropertyStore::instance().setMode(Mode::Automatic); }
};

// Builds the element in the store's form, e.g. {"urn:x", "p"} with "v" gives <o:p
// xmlns:o="urn:x">v</o:p>.
std::string element(const PropertyName& name, const std::string& content)
{
    return "<o:" + name.name + " xmlns:o=\"" + name.ns + "\">" + content + "</o:" + name.name + ">";
}

// name -> xml, whatever order the backend keeps.
std::map<PropertyName, std::string> listed(const std::string& path)
{
    // Keyed by PropertyName, so a comparison does not depend on backend order.
    std::map<PropertyName, std::string> properties;
    for (const DeadProperty& property : DeadPropertyStore::instance().list(path))
        properties[property.key] = property.xml;
    return properties;
}

std::vector<std::string> directoryNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted, because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

// Both ways of keeping properties: the extended attributes of the test folder's file
// system (ext4 or a recent tmpfs), and the sidecar that stands in where there are none.
class DeadPropertyStoreTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        // Extended attributes must work on the temp folder, or the Xattr case is skipped.
        if (GetParam() == Mode::Automatic && !XattrProperties::supportedAt(temp.path()))
            GTEST_SKIP() << "no user extended attributes on " << temp.path();
        testing::writeFile(temp.file("a.txt"), "a");
        std::filesystem::create_directory(temp.file("dir"));
    }

    // The guard is declared before temp, so it is destroyed after temp and the mode is restored
    // last.
    ModeGuard guard{GetParam()};
    testing::TempDir temp;
    DeadPropertyStore& store = DeadPropertyStore::instance();
};

TEST_P(DeadPropertyStoreTest, NamesAndValuesComeBackExactly)
{
    // The names include the empty namespace, and a namespace with spaces, '#', '%' and escaped
    // bytes. The last name shows that two keys differing only in the namespace stay apart.
    const PropertyName names[] = {
        {"http://example.com/ns/", "colour"},
        {"", "nons"},
        {"urn:odd # % ns\xC3\xBC", "n\xC3\xA4me"},
        {"http://example.com/ns/#", "colour"},  // differs from the first only in the namespace
    };
    std::vector<Change> changes;
    for (const PropertyName& name : names)
        changes.push_back({name, element(name, "v &amp; \xF0\x9F\x98\x80 \n line")});
    // The folder is given with a trailing slash, to show the path is accepted in that form.
    for (const std::string& path : {temp.file("a.txt"), temp.file("dir/")}) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(store.apply(path, changes).error);
        const auto properties = listed(path);
        ASSERT_EQ(properties.size(), std::size(names));
        for (const Change& change : changes)
            EXPECT_EQ(properties.at(change.name), *change.xml);

        // A nullopt value removes a property, so one batch removes the first name and replaces the
        // second.
        ASSERT_FALSE(store.apply(path, {{names[0], std::nullopt}, {names[1], element(names[1], "new")}}).error);
        EXPECT_EQ(listed(path).count(names[0]), 0u);
        EXPECT_EQ(listed(path).at(names[1]), element(names[1], "new"));
    }
    // The store's own files never show beside the content.
    EXPECT_EQ(directoryNames(temp.path()),
              GetParam() == Mode::SidecarOnly ? (std::vector<std::string>{std::string(SidecarProperties::kFileName), "a.txt", "dir"})
                                              : (std::vector<std::string>{"a.txt", "dir"}));
}

TEST_P(DeadPropertyStoreTest, ARequestChangesAllOrNothing)
{
    const PropertyName kept{"urn:x", "kept"};
    ASSERT_FALSE(store.apply(temp.file("a.txt"), {{kept, element(kept, "1")}}).error);
    const PropertyName other{"urn:x", "other"};
    const PropertyName huge{"urn:x", "huge"};
    // The oversize value, kMaxValueBytes + 1 bytes, is the third change, at index 2, after a
    // removal and an addition.
    const auto result = store.apply(temp.file("a.txt"), {{kept, std::nullopt},
                                                         {other, element(other, "2")},
                                                         {huge, std::string(DeadPropertyStore::kMaxValueBytes + 1, 'x')}});
    // The failure is reported as argument_list_too_long, together with the index of the change
    // that caused it.
    EXPECT_EQ(result.error, std::errc::argument_list_too_long);
    EXPECT_EQ(result.failedChange, 2u);
    // Neither the removal nor the addition before it took effect.
    EXPECT_EQ(listed(temp.file("a.txt")), (std::map<PropertyName, std::string>{{kept, element(kept, "1")}}));
}

TEST_P(DeadPropertyStoreTest, PropertiesFollowCopiesRenamesRemovalsAndReplacements)
{
    const PropertyName name{"urn:x", "p"};
    const std::string xml = element(name, "v");
    ASSERT_FALSE(store.apply(temp.file("a.txt"), {{name, xml}}).error);
    ASSERT_FALSE(store.apply(temp.file("dir"), {{name, xml}}).error);
    const std::map<PropertyName, std::string> expected{{name, xml}};

    testing::writeFile(temp.file("dir/copy.txt"), "a");
    // The destination exists before copy is called; a falsy result means success.
    ASSERT_FALSE(store.copy(temp.file("a.txt"), temp.file("dir/copy.txt")));
    EXPECT_EQ(listed(temp.file("dir/copy.txt")), expected);

    std::filesystem::rename(temp.file("a.txt"), temp.file("b.txt"));
    // The store is told after the rename on disk, with the old path and then the new one.
    store.moved(temp.file("a.txt"), temp.file("b.txt"));
    std::filesystem::rename(temp.file("dir"), temp.file("moved"));
    store.moved(temp.file("dir"), temp.file("moved"));
    EXPECT_EQ(listed(temp.file("b.txt")), expected);
    EXPECT_EQ(listed(temp.file("moved/")), expected);
    // Moving the folder carried the properties of the file copied into it.
    EXPECT_EQ(listed(temp.file("moved/copy.txt")), expected);
    // A new file under the old name starts empty.
    testing::writeFile(temp.file("a.txt"), "new");
    // created clears anything still held under the reused name.
    store.created(temp.file("a.txt"));
    EXPECT_TRUE(listed(temp.file("a.txt")).empty());

    // An upload replaces the file through a rename and keeps its properties.
    testing::writeFile(temp.file(".b.txt.upload"), "replacement");
    // replacing takes the final path and the temporary file before the rename, so b.txt keeps its
    // properties when the upload replaces it.
    store.replacing(temp.file("b.txt"), temp.file(".b.txt.upload"));
    std::filesystem::rename(temp.file(".b.txt.upload"), temp.file("b.txt"));
    EXPECT_EQ(listed(temp.file("b.txt")), expected);

    std::filesystem::remove(temp.file("b.txt"));
    // After removed, a file written again under the name lists nothing, even without a call to
    // created.
    store.removed(temp.file("b.txt"));
    testing::writeFile(temp.file("b.txt"), "again");
    EXPECT_TRUE(listed(temp.file("b.txt")).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, DeadPropertyStoreTest, ::testing::Values(Mode::Automatic, Mode::SidecarOnly),
                         [](const auto& info) { return info.param == Mode::Automatic ? "Xattr" : "Sidecar"; });

TEST(XattrProperties, AttributeNamesRoundTrip)
{
    for (const PropertyName& name : {PropertyName{"DAV:", "displayname"}, PropertyName{"", "x"},
                                     PropertyName{"urn:a#b%c d", "\xC3\xA4"}}) {
        // Each attribute must start with "user.dav.", contain no space, 0x80 or 0xC3 byte, and
        // decode back to the same name.
        const std::string attribute = XattrProperties::attributeName(name);
        EXPECT_TRUE(attribute.starts_with("user.dav.")) << attribute;
        EXPECT_EQ(attribute.find_first_of(" \x80\xC3"), std::string::npos) << attribute;
        EXPECT_EQ(XattrProperties::propertyName(attribute), name) << attribute;
    }
    // A '#' inside the namespace becomes %23, and a plain '#' separates the namespace from the
    // name.
    EXPECT_EQ(XattrProperties::attributeName({"urn:a#b", "c"}), "user.dav.urn:a%23b#c");
    // Rejected: a foreign prefix, no separator, an empty name after '#', and an invalid escape.
    for (const char* foreign : {"user.other", "user.dav.nohash", "user.dav.ns#", "user.dav.%zz#x"})
        EXPECT_FALSE(XattrProperties::propertyName(foreign)) << foreign;
}

}  // namespace
}  // namespace velmora
