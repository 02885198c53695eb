// The dialog's Write File and Write Statistics replace their file only when
// the new one is complete: a write that fails part-way (the file-size limit
// stands in for a full disk) warns and keeps the earlier file byte for byte.
#include "dialog/Voxmend_DialogImpl.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"
#include "tests/io/filesizelimit.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

TEST(DialogFiles, FailedWritesWarnAndKeepTheEarlierFile) {
  resetScene();
  const shapes::Cloud c = shapes::sphere(400);
  addCloud("sphere", c.positions, c.normals);
  Voxmend_DialogImpl dialog;
  ScriptedPrompt prompt;
  const QString dir = tempDir();
  const struct {
    const char* slot;
    const char* file;
  } cases[] = {{"handle_WriteFile", "cloud.pwn"}, {"handle_WriteStatistics", "stats.txt"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.slot);
    const QString folder = dir + "/" + k.slot, path = folder + "/" + k.file;
    ASSERT_TRUE(QDir().mkpath(folder));
    // A complete write first: the file the failed one must not destroy.
    prompt.fileNames << path;
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, k.slot));
    ASSERT_TRUE(prompt.warnings.empty());
    const QByteArray earlier = contents(path);
    ASSERT_GT(earlier.size(), 600);

    prompt.fileNames << path;
    withFileSizeLimit(500, [&] { ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, k.slot)); });
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
    EXPECT_EQ(prompt.warnings[0].text, "The file could not be written.\n\n" + path);
    EXPECT_EQ(contents(path), earlier);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{k.file});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    prompt.warnings.clear();
  }
  resetScene();
}

}  // namespace
