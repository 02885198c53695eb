#pragma once
// The host's abstract plug-in interface. A plug-in library defines and
// exports its members (plugin/plugininterface.cpp for this one).
//
// Keeping and destroying the plug-in object: the host receives it from
// createPlugin() and owns it. PluginInterface has no virtual destructor, so
// the object must never be deleted through a PluginInterface*; its destructor
// is protected, which makes the compiler refuse that. A host either keeps the
// object alive until it exits, or destroys it through the concrete class's
// virtual destructor: delete static_cast<Voxmend_Plugin*>(plugin).

#define VOXMEND_EXPORT __attribute__((visibility("default")))

class VOXMEND_EXPORT PluginInterface {
public:
  PluginInterface();
  // The interface has no state: copying copies nothing.
  PluginInterface(const PluginInterface& other);
  PluginInterface& operator=(const PluginInterface& other);

  // Starts the plug-in.
  virtual void execute() = 0;
  // Whether the plug-in can run on the host's current scene.
  virtual bool isAvailable() const = 0;

protected:
  ~PluginInterface() = default;
};
