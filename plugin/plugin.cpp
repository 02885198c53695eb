#include "plugin/plugin.h"

#include "dialog/Voxmend_DialogImpl.h"
#include "host/scene.h"

#include <new>

namespace {

const char pluginName[] = "Voxmend ...";
const char pluginDescription[] =
    "This is a Voxmend plugin<ul><li>A implicit representation of the point-cloud is created to fill holes with "
    "volumetric diffusion.</li></ul>";

// Not owned by any plug-in object: the dialog and the pipeline state in it
// outlive them all, until the library is unloaded.
Voxmend_DialogImpl* dialogSingleton = nullptr;

Voxmend_DialogImpl* dialogInstance() {
  if (!dialogSingleton) dialogSingleton = new Voxmend_DialogImpl(nullptr, nullptr, false, Qt::WindowFlags());
  return dialogSingleton;
}

}  // namespace

Voxmend_Plugin::Voxmend_Plugin() = default;

Voxmend_Plugin::~Voxmend_Plugin() = default;

void Voxmend_Plugin::execute() {
  Voxmend_DialogImpl* dialog = dialogInstance();
  dialog->show();
  dialog->raise();
}

bool Voxmend_Plugin::isAvailable() const { return Scene::getInstance()->getNofObjects() >= 1; }

extern "C" {

PluginInterface* createPlugin() { return new (std::nothrow) Voxmend_Plugin; }

const char* getPluginName() { return pluginName; }

const char* getPluginDescription() { return pluginDescription; }
}
