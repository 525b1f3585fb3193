#include "server/PluginLoading.h"

#include <mutex>

namespace velmora {

namespace {

std::mutex& fillerMutex()
{
    static std::mutex mutex;
    return mutex;
}

PluginTableFiller& installedFiller()
{
    static PluginTableFiller filler;
    return filler;
}

}  // namespace

void setPluginTableFiller(PluginTableFiller filler)
{
    std::lock_guard lock(fillerMutex());
    installedFiller() = std::move(filler);
}

void fillPluginTable(PluginActionTable& table)
{
    PluginTableFiller filler;
    {
        std::lock_guard lock(fillerMutex());
        filler = installedFiller();
    }
    // Plug-in code runs in the filler; no lock is held meanwhile.
    if (filler)
        filler(table);
}

}  // namespace velmora
