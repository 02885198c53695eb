/*
 * Copying or assigning the plug-in base class carries no state over.
 */
#include "host/plugininterface.h"

PluginInterface::PluginInterface() = default;

PluginInterface::PluginInterface(const PluginInterface&) {}

PluginInterface& PluginInterface::operator=(const PluginInterface&) { return *this; }
