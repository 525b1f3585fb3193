// Loading plug-ins in-process, as a program that starts several server runs does.
#include "api/PluginActionTable.h"
#include "plugins/PluginLoader.h"
#include "plugins/PluginTrust.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora {
namespace {

using testing::TempDir;

TEST(PluginLoader, EachRunLoadsTheLibrariesAsTheyAreNowEvenWhileAnEarlierRunHoldsItsOwn)
{
    TempDir dir;
    const std::string folder = dir.file("plugins");
    const std::string library = dir.file("a.so");
    std::string message;

    std::filesystem::copy_file(VELMORA_HELLO_PLUGIN, library);
    ASSERT_TRUE(trustPlugin(folder, library, message)) << message;
    PluginActionTable first;
    EXPECT_EQ(PluginLoader(folder).load(first), std::vector<std::string>{"a.so"});
    EXPECT_TRUE(first.find("hello.world"));

    // A new build under the same name, trusted again; the first run still holds the old
    // one loaded.
    std::filesystem::copy_file(VELMORA_PROBE_PLUGIN, library, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(trustPlugin(folder, library, message)) << message;
    PluginActionTable second;
    EXPECT_EQ(PluginLoader(folder).load(second), std::vector<std::string>{"a.so"});
    EXPECT_TRUE(second.find("probe.api"));
    EXPECT_FALSE(second.find("hello.world"));
    EXPECT_TRUE(first.find("hello.world"));
}

}  // namespace
}  // namespace velmora
