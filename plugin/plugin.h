#pragma once
// The plug-in object and the three entry points a host resolves by plain name.
//
// execute() shows the one control dialog, made on the first call and kept
// (with all its state) until the library is unloaded; destroying plug-in
// objects never destroys it.

#include "host/plugininterface.h"

class VOXMEND_EXPORT Voxmend_Plugin : public PluginInterface {
public:
  Voxmend_Plugin();
  // Shows and raises the dialog, creating it on the first call.
  void execute() override;
  // True when the host's scene holds at least one object.
  bool isAvailable() const override;
  virtual ~Voxmend_Plugin();
};

extern "C" {
// A new Voxmend_Plugin owned by the host (see host/plugininterface.h on how to
// destroy it); null when it cannot be allocated.
VOXMEND_EXPORT PluginInterface* createPlugin();
// "Voxmend ...": the same static text on every call.
VOXMEND_EXPORT const char* getPluginName();
// The HTML description: the same static text on every call.
VOXMEND_EXPORT const char* getPluginDescription();
}
