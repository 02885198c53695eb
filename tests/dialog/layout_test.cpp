// The form as it is drawn: on every page nothing is clipped or overlapped,
// labels stand left of their inputs and the group boxes come in order.
#include "dialog/Voxmend_DialogBase.h"
#include "tests/common/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Returns std::string because that streams straight into the failure messages and compares with
// <=, which the overlap test uses to order widgets.
std::string nameOf(const QWidget* w) { return w->objectName().toStdString(); }

// The form's own widgets on a page (or in the slice view), not the
// toolkit's internal children of compound widgets.
QList<QWidget*> formWidgets(QWidget* root) {
  // findChildren searches the whole tree below root, hidden widgets included, so the tests below
  // it narrow the result down. Root itself is not part of the list.
  QList<QWidget*> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    // Qt names many of its internal parts with a qt_ prefix, such as the line edit inside a spin
    // box. A form widget without an object name is skipped as well, so it needs a name to be
    // checked.
    if (name.isEmpty() || name.startsWith("qt_")) continue;
    QWidget* p = w->parentWidget();
    // Group boxes are the only containers looked into, at any depth of nesting. A widget placed in
    // a plain QWidget container is left out unless that container is root.
    if (p != root && !qobject_cast<QGroupBox*>(p)) continue;
    out << w;
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own form and no page
// selection carries over.
class Layout : public ::testing::Test {
protected:
  void SetUp() override {
    // Sizes and positions are settled only once the form is shown and the pending layout events
    // have run. Without both calls the tests would measure unfinished geometry, and isVisible()
    // would be false for every label.
    form.show();
    QApplication::processEvents();
  }
  // The page and the slice view, each time with one page in front.
  template <class F>
  void onEveryPage(F check) {
    // A page may not be laid out until it is in front, so each one is selected and its events
    // processed before check sees it. The slice view's widgets are appended every time and are
    // thus measured again with each page.
    for (int page = 0; page < form.VoxmendTabWidget->count(); ++page) {
      form.VoxmendTabWidget->setCurrentIndex(page);
      QApplication::processEvents();
      check(page, formWidgets(form.VoxmendTabWidget->widget(page)) + formWidgets(form.DistanceFieldGroupBox));
    }
  }
  Voxmend_DialogBase form;
};

TEST_F(Layout, TextsAreNotClipped) {
  // All five tab labels in full, without scroll arrows.
  const QTabBar* bar = form.VoxmendTabWidget->tabBar();
  // The size hint is the width the bar wants for all its tabs. If it fits the tab widget, there is
  // no need to scroll.
  EXPECT_LE(bar->sizeHint().width(), form.VoxmendTabWidget->width());
  for (int i = 0; i < bar->count(); ++i)
    EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << i;
  onEveryPage([](int page, const QList<QWidget*>& widgets) {
    for (QWidget* w : widgets) {
      // The static_cast is sound because the qobject_cast before it has succeeded. A label without
      // text, for instance one showing a pixmap, has nothing to clip and is passed over.
      const bool hasText = (qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->text().isEmpty()) ||
                           qobject_cast<QAbstractButton*>(w);
      // Combo boxes must show their longest item, spin boxes their widest value.
      if (qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w)) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << nameOf(w) << " on page " << page;
        // Combo and spin boxes are held to their width only; the height check below is for labels
        // and buttons.
        continue;
      }
      if (!hasText) continue;
      const QSize hint = w->sizeHint();
      EXPECT_GE(w->width(), hint.width()) << nameOf(w) << " on page " << page;
      // A label needs its full hinted height, while a button only has to reach its minimum size
      // hint.
      EXPECT_GE(w->height(), qobject_cast<QLabel*>(w) ? hint.height() : w->minimumSizeHint().height())
          << nameOf(w) << " on page " << page;
    }
  });
}

TEST_F(Layout, SiblingsDoNotOverlapAndStayInsideTheirBox) {
  onEveryPage([](int page, const QList<QWidget*>& widgets) {
    for (QWidget* w : widgets) {
      // geometry() is given in the parent's coordinates, as are rect() and contentsRect(), so they
      // compare without mapping.
      const QWidget* parent = w->parentWidget();
      // A group box's frame and title are its own: children stay within its contents.
      const QRect room = qobject_cast<const QGroupBox*>(parent) ? parent->contentsRect() : parent->rect();
      EXPECT_TRUE(room.contains(w->geometry())) << nameOf(w) << " in " << nameOf(parent) << " on page " << page;
      for (QWidget* other : widgets) {
        // Only siblings share a coordinate system. Comparing names lets each pair through once,
        // which relies on siblings having different names. The rectangle is grown by one pixel on
        // each side: a widget covering x 10 to 19 becomes 9 to 20, so a neighbour in the same row
        // fails when it starts at 20 and passes at 21.
        if (other == w || other->parentWidget() != parent || nameOf(other) <= nameOf(w)) continue;
        // Touching counts too: neighbours keep at least a pixel between them.
        EXPECT_FALSE(w->geometry().adjusted(-1, -1, 1, 1).intersects(other->geometry()))
            << nameOf(w) << " meets " << nameOf(other) << " on page " << page;
      }
    }
  });
}

TEST_F(Layout, LabelsStandLeftOfTheirInputs) {
  // Each entry is a label and the input it describes, in that order. A new labelled input is
  // checked here only once its pair is added.
  const std::pair<QWidget*, QWidget*> pairs[] = {
      {form.SpatialSigmaTextLabel, form.SpatialSigmaLineEdit},
      {form.InfluenceSigmaTextLabel, form.InfluenceSigmaLineEdit},
      {form.NumberOfNeighborsTextLabel, form.SmoothNormalsSpinBox},
      {form.CoMNumberOfNeighborsTextLabel, form.CoMNumberOfNeighborsSpinBox},
      {form.CoMToleranceTextLabel, form.CoMToleranceLineEdit},
      {form.NumberOfPlanesTextLabel, form.NumberOfPlanesSpinBox},
      {form.FlippedNormalsNumberOfNeighborsTextLabel, form.FlippedNormalsNumberOfNeighborsSpinBox},
      {form.ToleranceValueTextLabel, form.ToleranceValueSlider},
      {form.CalculationMethodTextLabel, form.CalculationMethodComboBox},
      {form.ResolutionTextLabel, form.ResolutionComboBox},
      {form.BBoxSizeTextLabel, form.BBoxSizeLineEdit},
      {form.NarrowBandTextLabel, form.NarrowBandSpinBox},
      {form.DistanceFieldNofNeighborsTextLabel, form.DistanceFieldNofNeighborsSpinBox},
      {form.FilterTextLabel, form.FilterComboBox},
      {form.InfluenceTextLabel, form.SmoothingInfluenceLineEdit},
      {form.SmoothNumberOfIterationsTextLabel, form.SmoothingNumberOfIterationsSpinBox},
      {form.InvalidVoxelsTextLabel, form.InvalidVoxelsSpinBox},
      {form.SignChangeTextLabel, form.SignChangeSpinBox},
      {form.LargestHoleTextLabel, form.LargestHoleSpinBox},
      {form.NumberOfIterationsTextLabel, form.NumberOfIterationsSpinBox},
      {form.BlendingTextLabel, form.BlendingLineEdit},
      {form.IsoValueTextLabel, form.IsoValueLineEdit},
      {form.PSTargetSizeTextLabel, form.PSTargetSizeSpinBox},
      {form.PSVariationInfluenceTextLabel, form.PSVariationInfluenceSlider},
      {form.PSNumberOfNeighborsTextLabel, form.PSNumberOfNeighborsSpinBox},
      {form.PSNumberOfIterationsTextLabel, form.PSNumberOfIterationsSpinBox},
      {form.PSForceScaleTextLabel, form.PSForceScaleLineEdit},
      {form.PSDampingTextLabel, form.PSDampingLineEdit},
      {form.MLSNumberOfNeighborsTextLabel, form.MLSnofNeighboursSpinBox},
      {form.NameTextLabel, form.ObjectNameLineEdit},
  };
  for (int page = 0; page < form.VoxmendTabWidget->count(); ++page) {
    form.VoxmendTabWidget->setCurrentIndex(page);
    QApplication::processEvents();
    for (const auto& [label, input] : pairs) {
      // Labels on pages that are not in front are invisible, so each pair is measured while its
      // own page is showing.
      if (!label->isVisible()) continue;
      // The positions below are comparable only under a common parent, so a mismatch ends the test
      // here instead of giving meaningless results.
      ASSERT_EQ(label->parentWidget(), input->parentWidget()) << nameOf(label);
      // QRect's right() and bottom() are the last pixel inside. A label at x 10 with width 50 has
      // right() 59, so its input may start at 60.
      const QRect l = label->geometry(), i = input->geometry();
      EXPECT_LT(l.right(), i.left()) << nameOf(label) << " / " << nameOf(input);
      // On the same row: the label's middle lies within the input's height.
      EXPECT_GE(l.center().y(), i.top()) << nameOf(label) << " / " << nameOf(input);
      EXPECT_LE(l.center().y(), i.bottom()) << nameOf(label) << " / " << nameOf(input);
    }
  }
}

TEST_F(Layout, GroupBoxesStackedInOrder) {
  // The list is indexed by page number, with the slice view last. A new tab needs its own entry at
  // the matching position before that last one, even if it holds a single box and so compares
  // nothing. Widgets within one entry must share a parent for their positions to be comparable.
  const std::vector<std::vector<QWidget*>> stacks = {
      {form.BilateralSmoothingGroupBox, form.OutlierRemovalGroupBox, form.FlippedNormalRemovalGroupBox},
      {form.DistanceFieldParametersGroupBox},
      {form.FilterGroupBox, form.SmoothingGroupBox, form.HoleFillingGroupBox},
      {form.EllipticalMarchingCubesGroupBox, form.SurfaceGeneratorGroupBox, form.MLSGroupBox},
      {form.PwNGroupBox, form.MeshGroupBox},
      // The slice view, from the top.
      {form.DistanceFieldPixmapLabel, form.DistanceFieldSlider, form.YZPlaneRadioButton,
       form.DisableHoleMarkerCheckBox},
  };
  // The slice view's entry is checked along with every page. Boxes may touch here: one with top 10
  // and height 100 has bottom() 109, and the next may start at 110.
  for (int page = 0; page < form.VoxmendTabWidget->count(); ++page) {
    form.VoxmendTabWidget->setCurrentIndex(page);
    QApplication::processEvents();
    for (const auto& stack : {stacks[page], stacks.back()})
      for (size_t k = 1; k < stack.size(); ++k)
        EXPECT_GT(stack[k]->geometry().top(), stack[k - 1]->geometry().bottom()) << nameOf(stack[k]);
  }
  // Two groups keep their push buttons in one row at the bottom.
  for (QGroupBox* group : {form.OutlierRemovalGroupBox, form.DistanceFieldParametersGroupBox}) {
    // setCurrentWidget needs the tab page itself, so these groups must sit directly on their page.
    form.VoxmendTabWidget->setCurrentWidget(group->parentWidget());
    QApplication::processEvents();
    const QList<QPushButton*> buttons = group->findChildren<QPushButton*>();
    // The loop below takes buttons.first() as the reference for the row, which must not be called
    // on an empty list.
    ASSERT_FALSE(buttons.isEmpty());
    for (QWidget* w : formWidgets(group)) {
      for (QPushButton* b : buttons) {
        EXPECT_EQ(b->geometry().top(), buttons.first()->geometry().top()) << nameOf(b);
        // The buttons are among the form widgets too, and a button cannot lie below its own row.
        if (!qobject_cast<QPushButton*>(w)) {
          EXPECT_GT(b->geometry().top(), w->geometry().bottom()) << nameOf(w);
        }
      }
    }
  }
  // Side by side: nested halves, and the three planes in one row YZ, XY, XZ.
  const std::pair<QWidget*, QWidget*> rows[] = {
      {form.YZPlaneRadioButton, form.XYPlaneRadioButton},
      {form.XYPlaneRadioButton, form.XZPlaneRadioButton},
      {form.InitializationGroupBox, form.SimulationGroupBox},
      {form.GroupBox29, form.GroupBox31},
      {form.SpatialSigmaLineEdit, form.RecalculateNormalsGroupBox},
  };
  // Every page has been in front during the first loop, so rows on a page that is hidden by now
  // still have their laid-out geometry.
  form.VoxmendTabWidget->setCurrentWidget(form.tab_4);
  QApplication::processEvents();
  // "0" and "1" under the ends of the variation slider.
  const QRect slider = form.PSVariationInfluenceSlider->geometry();
  const QRect none = form.NoVariationInfluenceTextLabel->geometry();
  const QRect full = form.FullVariationInfluenceTextLabel->geometry();
  EXPECT_GT(none.top(), slider.bottom());
  EXPECT_GT(full.top(), slider.bottom());
  // Up to four pixels of offset are accepted: with the slider starting at x 20, the text may start
  // anywhere from 16 to 24.
  EXPECT_LE(std::abs(none.left() - slider.left()), 4);
  EXPECT_LE(std::abs(full.right() - slider.right()), 4);
  for (const auto& [left, right] : rows) {
    EXPECT_LT(left->geometry().right(), right->geometry().left()) << nameOf(left) << " / " << nameOf(right);
    // The tops need not match, so a low field may stand beside a tall box. A left widget spanning
    // y 40 to 59 has its middle at 49, which fits a right one spanning 30 to 129.
    const int middle = left->geometry().center().y();
    EXPECT_TRUE(middle >= right->geometry().top() && middle <= right->geometry().bottom())
        << nameOf(left) << " / " << nameOf(right);
  }
}

}  // namespace
