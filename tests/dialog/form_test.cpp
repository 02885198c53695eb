// The form on its own: widgets, initial values, connections to the warning slots.
#include "dialog/Voxmend_DialogBase.h"
#include "tests/common/testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Grabs each page; with VOXMEND_FORM_SHOTS set, also saves them there to look at.
TEST(Form, EveryPageRendersSomething) {
  Voxmend_DialogBase form;
  form.show();
  const QByteArray shots = qgetenv("VOXMEND_FORM_SHOTS");
  for (int page = 0; page < 5; ++page) {
    form.VoxmendTabWidget->setCurrentIndex(page);
    QApplication::processEvents();
    const QImage image = form.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QRgb first = image.pixel(image.width() - 100, image.height() - 100);
    int differing = 0;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3)
        if (image.pixel(x, y) != first) ++differing;
    EXPECT_GT(differing, 1000) << "page " << page;
    if (!shots.isEmpty()) image.save(QDir(QString::fromLocal8Bit(shots)).filePath(QString("tab%1.png").arg(page)));
  }
}

}  // namespace
