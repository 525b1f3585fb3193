#pragma once

#include <functional>

namespace velmora {

class PluginActionTable;

// Fills the plug-in action table of each server run as its request handlers are made, so
// plug-ins are looked for again at every start. The plug-in host lives above the server,
// so the program installs it once before the first run; without one a run has no plug-ins.
using PluginTableFiller = std::function<void(PluginActionTable& table)>;

void setPluginTableFiller(PluginTableFiller filler);
// Calls the installed filler, if any.
void fillPluginTable(PluginActionTable& table);

}  // namespace velmora
