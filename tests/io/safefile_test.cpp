// Checking an output before the work: the probe must not create, truncate or
// leave anything, and must say why a place cannot be written.
#include "io/safefile.h"
#include "tests/common/testsupport.h"
#include "tests/io/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <gtest/gtest.h>

namespace {

TEST(SafeFile, CanWriteProbesWithoutTouching) {
  const QString dir = tempDir();
  QFile existing(dir + "/kept.ply");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("earlier bytes");
  existing.close();
  const struct {
    const char* what;
    QString path;
    bool writable;
  } cases[] = {
      {"a new file", dir + "/new.ply", true},
      {"an existing file", dir + "/kept.ply", true},
      {"a missing folder", dir + "/no/such/out.ply", false},
      {"a folder", dir, false},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(SafeFile::canWrite(c.path, &error), c.writable) << c.what;
    EXPECT_EQ(error.isEmpty(), c.writable) << c.what << ": " << error.toStdString();
  }
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
  QFile back(dir + "/kept.ply");
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), "earlier bytes");
}

TEST(SafeFile, CommitReplacesAndCancelKeeps) {
  const QString path = tempDir() + "/out.txt";
  for (const char* text : {"first", "second"}) {
    SafeFile f(path);
    ASSERT_TRUE(f.open());
    EXPECT_TRUE(f.isAtomic());
    f.device()->write(text);
    ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
  }
  {
    SafeFile dropped(path);
    ASSERT_TRUE(dropped.open());
    dropped.device()->write("never");
  }  // destroyed without commit
  QFile back(path);
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), "second");
  SafeFile unopened(path);
  EXPECT_FALSE(unopened.commit());
  EXPECT_FALSE(unopened.errorString().isEmpty());
}

// A write small enough to sit in the device's buffer fails only when it is
// flushed; commit() once renamed the truncated file over the earlier one.
TEST(SafeFile, CommitFailsWhenTheBufferedBytesDoNotFit) {
  const QString path = tempDir() + "/small.txt";
  {
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier bytes");
  }
  bool committed = true;
  QString why;
  withFileSizeLimit(100, [&] {
    SafeFile f(path);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.device()->write(QByteArray(1000, 'x')), 1000);
    committed = f.commit();
    why = f.errorString();
  });
  EXPECT_FALSE(committed);
  EXPECT_FALSE(why.isEmpty());
  QFile back(path);
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), "earlier bytes");
  EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"small.txt"});
}

}  // namespace
