// Loads the built plug-in the way a host does: dlopen, then the plain names.
#include "plugin/plugin.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

// Loaded once and never unloaded: the dialog lives as long as the library.
void* module() {
  static void* handle = [] {
    const char* path = std::getenv("VOXMEND_PLUGIN");
    return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }();
  return handle;
}

template <class F>
F resolve(const char* name) {
  return reinterpret_cast<F>(dlsym(module(), name));
}

using TextFunction = const char* (*)();
using CreateFunction = PluginInterface* (*)();

// The way a host destroys the plug-in object. The class's type information
// lives only in the module, so the sanitizer's type check of the downcast
// cannot link here; the cast itself is exact (createPlugin made that class).
__attribute__((no_sanitize("vptr"))) void destroyPlugin(PluginInterface* plugin) {
  delete static_cast<Voxmend_Plugin*>(plugin);
}

QList<QWidget*> pluginDialogs() {
  // By class name: the module carries its own copy of the dialog's meta-object.
  QList<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("Voxmend_DialogImpl")) out << w;
  return out;
}

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(module(), nullptr) << "VOXMEND_PLUGIN=" << (std::getenv("VOXMEND_PLUGIN") ? std::getenv("VOXMEND_PLUGIN") : "(unset)")
                                 << ": " << dlerror();
    resetScene();
  }
  void TearDown() override { resetScene(); }
};

}  // namespace

// Declared first so that the texts are read before any plug-in object exists.
TEST_F(PluginTest, TextsAreStaticAndExact) {
  const auto name = resolve<TextFunction>("getPluginName");
  const auto description = resolve<TextFunction>("getPluginDescription");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(name(), "Voxmend ...");
  EXPECT_STREQ(description(),
               "This is a Voxmend plugin<ul><li>A implicit representation of the point-cloud is created to fill holes "
               "with volumetric diffusion.</li></ul>");
  EXPECT_EQ(name(), name());
  EXPECT_EQ(description(), description());
}

TEST_F(PluginTest, ExportsOnlyTheHostInterface) {
  const char* exported[] = {
      "createPlugin", "getPluginName", "getPluginDescription",
      "_ZN14Voxmend_PluginC1Ev", "_ZN14Voxmend_PluginD0Ev", "_ZN14Voxmend_Plugin7executeEv",
      "_ZNK14Voxmend_Plugin11isAvailableEv", "_ZN15PluginInterfaceC2Ev", "_ZN15PluginInterfaceC2ERKS_",
      "_ZN15PluginInterfaceaSERKS_", "_ZTV15PluginInterface",
  };
  for (const char* symbol : exported) EXPECT_NE(dlsym(module(), symbol), nullptr) << symbol;
  // The dialog and the scene code linked into the module stay inside it.
  const char* hidden[] = {"_ZN18Voxmend_DialogImpl16staticMetaObjectE", "_ZN18Voxmend_DialogBase16staticMetaObjectE"};
  for (const char* symbol : hidden) EXPECT_EQ(dlsym(module(), symbol), nullptr) << symbol;
}

TEST_F(PluginTest, AvailableExactlyWhenTheSharedSceneHasAnObject) {
  const auto create = resolve<CreateFunction>("createPlugin");
  ASSERT_NE(create, nullptr);
  PluginInterface* plugin = create();
  ASSERT_NE(plugin, nullptr);
  EXPECT_FALSE(plugin->isAvailable());
  // Added through this executable's view of the scene, read by the module's.
  addCloud("cloud", {}, {});
  EXPECT_TRUE(plugin->isAvailable());
  Scene::getInstance()->setActiveObject(nullptr);
  EXPECT_TRUE(plugin->isAvailable());
  resetScene();
  EXPECT_FALSE(plugin->isAvailable());
  destroyPlugin(plugin);
}

TEST_F(PluginTest, ExecuteShowsOneDialogThatKeepsItsValues) {
  const auto create = resolve<CreateFunction>("createPlugin");
  ASSERT_NE(create, nullptr);
  PluginInterface* plugin = create();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(pluginDialogs().isEmpty());

  plugin->execute();
  ASSERT_EQ(pluginDialogs().size(), 1);
  QWidget* dialog = pluginDialogs().first();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  // Made with no parent and no name: a top-level dialog under the form's own name.
  EXPECT_EQ(dialog->parentWidget(), nullptr);
  EXPECT_EQ(dialog->objectName(), "Voxmend_DialogBase");
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_FALSE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  QSpinBox* spin = dialog->findChild<QSpinBox*>("CoMNumberOfNeighborsSpinBox");
  ASSERT_NE(spin, nullptr);
  ASSERT_NE(spin->value(), 42);
  spin->setValue(42);
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());

  plugin->execute();
  ASSERT_EQ(pluginDialogs().size(), 1);
  EXPECT_EQ(pluginDialogs().first(), dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(spin->value(), 42);

  // A new plug-in object, after the first is destroyed, shows the same dialog.
  destroyPlugin(plugin);
  plugin = create();
  plugin->execute();
  ASSERT_EQ(pluginDialogs().size(), 1);
  EXPECT_EQ(pluginDialogs().first(), dialog);
  EXPECT_EQ(spin->value(), 42);
  destroyPlugin(plugin);
}
