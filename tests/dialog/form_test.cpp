// The form on its own: widgets and their initial state, the warning slots
// behind every connection, the focus order and the pictures it draws.
#include "dialog/Voxmend_DialogBase.h"
#include "tests/common/testsupport.h"

#include <QAbstractItemView>
#include <QApplication>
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
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Searches the whole widget tree below the form, not just its direct children. A failed search is
// reported but the null is still returned, because a fatal assertion needs a function without a
// return value; callers have to check the pointer before using it.
template <class W>
W* find(QWidget& form, const char* name) {
  W* w = form.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST(Form, DialogProperties) {
  Voxmend_DialogBase form;
  EXPECT_EQ(form.objectName(), "Voxmend_DialogBase");
  EXPECT_EQ(form.windowTitle(), "Voxmend");
  EXPECT_FALSE(form.isModal());
  EXPECT_EQ(form.minimumSize(), QSize(800, 450));
  EXPECT_EQ(form.maximumSize(), QSize(780, 450));
  form.show();
  // One pass of the event loop lets the pending show, resize and layout events run; sizes and
  // positions read before that may not be the final ones.
  QApplication::processEvents();
  // The maximum below the minimum must not shrink the dialog.
  EXPECT_EQ(form.size(), QSize(800, 450));
  EXPECT_FALSE(form.isSizeGripEnabled());
  EXPECT_FALSE(form.acceptDrops());
  EXPECT_EQ(form.DistanceFieldGroupBox->parentWidget(), &form);
  EXPECT_EQ(form.VoxmendTabWidget->parentWidget(), &form);
  EXPECT_EQ(form.DistanceFieldGroupBox->size(), QSize(290, 425));
  EXPECT_EQ(form.VoxmendTabWidget->size(), QSize(480, 425));
  // right() is the last pixel column inside the box, so a smaller value than left() means the two
  // may touch but not overlap.
  EXPECT_LT(form.DistanceFieldGroupBox->geometry().right(), form.VoxmendTabWidget->geometry().left());

  // Without arguments the form is named after its class and is not modal; the explicit name and
  // flag must replace both.
  Voxmend_DialogBase named(nullptr, "Other", true);
  EXPECT_EQ(named.objectName(), "Other");
  EXPECT_TRUE(named.isModal());
}

// Records what the form asks to have translated.
class RecordingTranslator : public QTranslator {
public:
  // The method is const in Qt, which is why the list is mutable. A null string means "no
  // translation", so Qt falls back to the source text and the form looks as usual.
  QString translate(const char* context, const char* source, const char*, int) const override {
    seen.push_back({QString::fromLatin1(context), QString::fromUtf8(source)});
    return QString();
  }
  // A translator that has loaded no file calls itself empty. This one never loads any, so it has
  // to say otherwise to count as one in use.
  bool isEmpty() const override { return false; }
  mutable std::vector<std::pair<QString, QString>> seen;
};

TEST(Form, VisibleTextsGoThroughTranslation) {
  RecordingTranslator translator;
  // The form asks for its texts while it is being built, so the translator must be in place first.
  // The braces destroy the form before the translator is removed, and nothing is left that could
  // react to the removal.
  QCoreApplication::installTranslator(&translator);
  { Voxmend_DialogBase form; }
  QCoreApplication::removeTranslator(&translator);
  QStringList sources;  // the toolkit's own widgets ask under their class names
  for (const auto& [context, source] : translator.seen)
    if (context == "Voxmend_DialogBase") sources << source;
  // The comparison is exact, so the two blanks in "Calculation  Method:" are part of the expected
  // text. The samples come from the window title, tabs, labels, combo entries and filter cells.
  for (const char* text : {"Voxmend", "Preprocessing", "Extras", "Distance Field", "Fill Holes", "Calculation  Method:",
                           "128x128x128", "4th Degree Polynomial", "YZ Plane", "Outlier and Flipped Normal Removal",
                           "Use Additional Starting Surfels", "1"})
    EXPECT_TRUE(sources.contains(text)) << text;
}

TEST(Form, PagesInOrder) {
  Voxmend_DialogBase form;
  const char* pages[] = {"tab", "tab_2", "tab_3", "tab_4", "tab_5"};
  const char* labels[] = {"Preprocessing", "Distance Field", "Volumetric Diffusion", "Surface Reconstruction",
                          "Extras"};
  QWidget* members[] = {form.tab, form.tab_2, form.tab_3, form.tab_4, form.tab_5};
  ASSERT_EQ(form.VoxmendTabWidget->count(), 5);
  // Each page is checked three ways: the tab at that position holds the member widget, the widget
  // carries the expected object name, and the tab shows the expected label.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(form.VoxmendTabWidget->widget(i), members[i]) << i;
    EXPECT_EQ(members[i]->objectName(), pages[i]);
    EXPECT_EQ(form.VoxmendTabWidget->tabText(i), labels[i]);
  }
  EXPECT_EQ(form.VoxmendTabWidget->currentIndex(), 0);
}

// Every named widget: its kind, its text and where it sits. The member of the
// same name must be the same widget.
struct Named {
  const char* name;
  const char* kind;
  const char* text;  // label, button, group title; nullptr when none
  // Object name of the direct parent. Widgets placed on the form itself, outside the tabs, give
  // the form's own name here.
  const char* parent;
};

const Named namedWidgets[] = {
    {"BilateralSmoothingGroupBox", "QGroupBox", "Bilateral Smoothing", "tab"},
    {"SpatialSigmaTextLabel", "QLabel", "Spatial Sigma:", "BilateralSmoothingGroupBox"},
    {"InfluenceSigmaTextLabel", "QLabel", "Influence Sigma:", "BilateralSmoothingGroupBox"},
    {"BilateralSmoothingPushButton", "QPushButton", "Smooth", "BilateralSmoothingGroupBox"},
    {"RecalculateNormalsGroupBox", "QGroupBox", "Recalculate Normals", "BilateralSmoothingGroupBox"},
    {"NumberOfNeighborsTextLabel", "QLabel", "Number of Neighbors:", "RecalculateNormalsGroupBox"},
    {"SmoothNormalsPushButton", "QPushButton", "Smooth Normals", "RecalculateNormalsGroupBox"},
    {"OutlierRemovalGroupBox", "QGroupBox", "Outlier Removal", "tab"},
    {"CoMToleranceTextLabel", "QLabel", "Tolerance:", "OutlierRemovalGroupBox"},
    {"CoMNumberOfNeighborsTextLabel", "QLabel", "Number of Neighbors:", "OutlierRemovalGroupBox"},
    {"CenterOfMassPushButton", "QPushButton", "Center of Mass", "OutlierRemovalGroupBox"},
    {"CenterOfMassRemovePushButton", "QPushButton", "Remove Selected", "OutlierRemovalGroupBox"},
    {"RemoveCorruptSurfelsPushButton", "QPushButton", "Remove Corrupt Surfels", "OutlierRemovalGroupBox"},
    {"FlippedNormalRemovalGroupBox", "QGroupBox", "Outlier and Flipped Normal Removal", "tab"},
    {"NumberOfPlanesTextLabel", "QLabel", "Number of Planes:", "FlippedNormalRemovalGroupBox"},
    {"ToleranceValueTextLabel", "QLabel", "Tolerance Value:", "FlippedNormalRemovalGroupBox"},
    {"FlippedNormalsNumberOfNeighborsTextLabel", "QLabel", "Number of Neighbors:", "FlippedNormalRemovalGroupBox"},
    {"FlipAllNormalsPushButton", "QPushButton", "Flip All Normals", "FlippedNormalRemovalGroupBox"},
    {"ClassifyPushButton", "QPushButton", "Classify", "FlippedNormalRemovalGroupBox"},
    {"RemoveClassifiedPushButton", "QPushButton", "Remove Classified", "FlippedNormalRemovalGroupBox"},
    {"FlipSelectedNormalsPushButton", "QPushButton", "Flip Selected Normals", "FlippedNormalRemovalGroupBox"},
    {"AdditionalStartingSurfelsCheckBox", "QCheckBox", "Use Additional Starting Surfels",
     "FlippedNormalRemovalGroupBox"},
    {"DistanceFieldParametersGroupBox", "QGroupBox", "Parameters", "tab_2"},
    {"CalculationMethodTextLabel", "QLabel", "Calculation  Method:", "DistanceFieldParametersGroupBox"},
    {"ResolutionTextLabel", "QLabel", "Resolution:", "DistanceFieldParametersGroupBox"},
    {"BBoxSizeTextLabel", "QLabel", "Bounding Box Size:", "DistanceFieldParametersGroupBox"},
    {"NarrowBandTextLabel", "QLabel", "Narrow Band (Number of Voxels):", "DistanceFieldParametersGroupBox"},
    {"DistanceFieldNofNeighborsTextLabel", "QLabel", "Number of Neighbors:", "DistanceFieldParametersGroupBox"},
    {"ClearGridPushButton", "QPushButton", "Clear Grid", "DistanceFieldParametersGroupBox"},
    {"CalculateGridPushButton", "QPushButton", "Calculate Grid", "DistanceFieldParametersGroupBox"},
    {"FilterGroupBox", "QGroupBox", "Filter", "tab_3"},
    {"FilterTextLabel", "QLabel", "Type:", "FilterGroupBox"},
    {"SmoothingGroupBox", "QGroupBox", "Smoothing", "tab_3"},
    {"InfluenceTextLabel", "QLabel", "Influence:", "SmoothingGroupBox"},
    {"SmoothNumberOfIterationsTextLabel", "QLabel", "Number of Iterations:", "SmoothingGroupBox"},
    {"Smoothing_PushButton", "QPushButton", "Smoothing", "SmoothingGroupBox"},
    {"HoleFillingGroupBox", "QGroupBox", "Hole Filling", "tab_3"},
    {"InvalidVoxelsTextLabel", "QLabel", "Number of Invalid Voxels:", "HoleFillingGroupBox"},
    {"SignChangeTextLabel", "QLabel", "Number of Voxels with Sign Change:", "HoleFillingGroupBox"},
    {"LargestHoleTextLabel", "QLabel", "Largest Hole (Number of Voxels):", "HoleFillingGroupBox"},
    {"NumberOfIterationsTextLabel", "QLabel", "Number of Iterations:", "HoleFillingGroupBox"},
    {"BlendingCheckBox", "QCheckBox", "Perform Blending", "HoleFillingGroupBox"},
    {"BlendingTextLabel", "QLabel", "Blending Constant:", "HoleFillingGroupBox"},
    {"FindBoundariesPushButton", "QPushButton", "Find Boundary Nodes", "HoleFillingGroupBox"},
    {"ExpandOcTreePushButton", "QPushButton", "Expand Octree", "HoleFillingGroupBox"},
    {"ClearBoundaryNodesPushButton", "QPushButton", "Clear Boundary Nodes", "HoleFillingGroupBox"},
    {"FillHolesPushButton", "QPushButton", "Fill Holes", "HoleFillingGroupBox"},
    {"EllipticalMarchingCubesGroupBox", "QGroupBox", "Elliptical Marching Cubes", "tab_4"},
    {"IsoValueTextLabel", "QLabel", "Offsetting:", "EllipticalMarchingCubesGroupBox"},
    {"GenerateSurfacePushButton", "QPushButton", "Generate Surface", "EllipticalMarchingCubesGroupBox"},
    {"SurfaceGeneratorGroupBox", "QGroupBox", "Particle Simulation", "tab_4"},
    {"InitializationGroupBox", "QGroupBox", "Initialization", "SurfaceGeneratorGroupBox"},
    {"PSTargetSizeTextLabel", "QLabel", "Target Size:", "InitializationGroupBox"},
    {"PSVariationInfluenceTextLabel", "QLabel", "Variation Influence:", "InitializationGroupBox"},
    {"NoVariationInfluenceTextLabel", "QLabel", "0", "InitializationGroupBox"},
    {"FullVariationInfluenceTextLabel", "QLabel", "1", "InitializationGroupBox"},
    {"PSInitPushButton", "QPushButton", "Initialize Particle Simulation", "InitializationGroupBox"},
    {"SimulationGroupBox", "QGroupBox", "Simulation", "SurfaceGeneratorGroupBox"},
    {"PSNumberOfNeighborsTextLabel", "QLabel", "Number of Neighbors:", "SimulationGroupBox"},
    {"PSNumberOfIterationsTextLabel", "QLabel", "Iterations:", "SimulationGroupBox"},
    {"PSForceScaleTextLabel", "QLabel", "Force Scale:", "SimulationGroupBox"},
    {"PSDampingTextLabel", "QLabel", "Damping:", "SimulationGroupBox"},
    {"PSRepelPushButton", "QPushButton", "Repel", "SimulationGroupBox"},
    {"MLSGroupBox", "QGroupBox", "Moving Least Squares", "tab_4"},
    {"GroupBox29", "QGroupBox", "Local Reference Domain", "MLSGroupBox"},
    {"MLSNumberOfNeighborsTextLabel", "QLabel", "Number of Neighbors:", "GroupBox29"},
    {"MLSRecalculateNormalsCheckBox", "QCheckBox", "Recalculate Normals", "GroupBox29"},
    {"MLSApproximationCheckBox", "QCheckBox", "Approximation", "GroupBox29"},
    {"GroupBox31", "QGroupBox", "Projection", "MLSGroupBox"},
    {"MLSAdjustNormalsCheckBox", "QCheckBox", "Adjust Normals", "GroupBox31"},
    {"MLSProjectionPushButton", "QPushButton", "Projection", "GroupBox31"},
    {"PwNGroupBox", "QGroupBox", "Points with Normals", "tab_5"},
    {"NameTextLabel", "QLabel", "Name:", "PwNGroupBox"},
    {"ReadPWNPushButton", "QPushButton", "Read PwN File", "PwNGroupBox"},
    {"WritePWNPushButton", "QPushButton", "Write PwN File", "PwNGroupBox"},
    {"MeshGroupBox", "QGroupBox", "Mesh Generator (Marching Cubes)", "tab_5"},
    {"GenerateMeshPushButton", "QPushButton", "Generate Mesh", "MeshGroupBox"},
    {"ToleranceValueSlider", "QSlider", nullptr, "FlippedNormalRemovalGroupBox"},
    {"CalculationMethodComboBox", "QComboBox", nullptr, "DistanceFieldParametersGroupBox"},
    {"ResolutionComboBox", "QComboBox", nullptr, "DistanceFieldParametersGroupBox"},
    {"FilterComboBox", "QComboBox", nullptr, "FilterGroupBox"},
    {"PSVariationInfluenceSlider", "QSlider", nullptr, "InitializationGroupBox"},
    {"MLSPolynomialFilterComboBox", "QComboBox", nullptr, "GroupBox31"},
    {"DistanceFieldGroupBox", "QGroupBox", "Distance Field", "Voxmend_DialogBase"},
    {"DistanceFieldPixmapLabel", "QLabel", "", "DistanceFieldGroupBox"},
    {"DistanceFieldSlider", "QSlider", nullptr, "DistanceFieldGroupBox"},
    {"YZPlaneRadioButton", "QRadioButton", "YZ Plane", "DistanceFieldGroupBox"},
    {"XYPlaneRadioButton", "QRadioButton", "XY Plane", "DistanceFieldGroupBox"},
    {"XZPlaneRadioButton", "QRadioButton", "XZ Plane", "DistanceFieldGroupBox"},
    {"DisableHoleMarkerCheckBox", "QCheckBox", "Disable Hole Marker", "DistanceFieldGroupBox"},
};

// QAbstractButton covers push buttons, check boxes and radio buttons in one cast. Group boxes can
// be checkable but are not buttons, so they need a case of their own. For other kinds the result
// is a null string.
QString textOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return QString();
}

TEST(Form, NamedWidgetsKindTextAndPlace) {
  Voxmend_DialogBase form;
  for (const Named& n : namedWidgets) {
    // Searched as a plain QWidget, so a widget of the wrong kind is still found and then reported
    // as a wrong kind, not as missing.
    QWidget* w = form.findChild<QWidget*>(n.name);
    ASSERT_NE(w, nullptr) << n.name;
    // className gives the exact class. A subclass would pass a cast but fail here.
    EXPECT_STREQ(w->metaObject()->className(), n.kind) << n.name;
    // Rows with nullptr, such as the sliders and combo boxes, have no caption and are checked for
    // kind, place and enabled state only.
    if (n.text) {
      EXPECT_EQ(textOf(w), n.text) << n.name;
    }
    ASSERT_NE(w->parentWidget(), nullptr) << n.name;
    EXPECT_EQ(w->parentWidget()->objectName(), n.parent) << n.name;
    // A widget inside a disabled parent counts as disabled too, so this also covers the boxes
    // around it.
    EXPECT_TRUE(w->isEnabled()) << n.name;
  }
  // The table reaches widgets by name only; these samples tie names to members. Two different
  // widgets, one named and one in the member, would pass the loop above but fail here.
  EXPECT_EQ(form.findChild<QPushButton*>("FillHolesPushButton"), form.FillHolesPushButton);
  EXPECT_EQ(form.findChild<QGroupBox*>("GroupBox29"), form.GroupBox29);
  EXPECT_EQ(form.findChild<QLabel*>("NoVariationInfluenceTextLabel"), form.NoVariationInfluenceTextLabel);
  EXPECT_EQ(form.findChild<QCheckBox*>("DisableHoleMarkerCheckBox"), form.DisableHoleMarkerCheckBox);
}

struct Spin {
  const char* name;
  int minimum, maximum, value;
  // Decides how a box can get the keyboard focus. NoFocus boxes are absent from the focus order
  // tested further down, while those with ClickFocus or WheelFocus appear in it.
  Qt::FocusPolicy focus;
  const char* parent;
};

const Spin spinBoxes[] = {
    {"SmoothNormalsSpinBox", 1, 99, 50, Qt::NoFocus, "RecalculateNormalsGroupBox"},
    {"CoMNumberOfNeighborsSpinBox", 1, 99, 10, Qt::NoFocus, "OutlierRemovalGroupBox"},
    {"NumberOfPlanesSpinBox", 1, 5000, 100, Qt::ClickFocus, "FlippedNormalRemovalGroupBox"},
    {"FlippedNormalsNumberOfNeighborsSpinBox", 1, 20, 10, Qt::NoFocus, "FlippedNormalRemovalGroupBox"},
    {"NarrowBandSpinBox", 1, 50, 5, Qt::NoFocus, "DistanceFieldParametersGroupBox"},
    {"DistanceFieldNofNeighborsSpinBox", 1, 99, 15, Qt::NoFocus, "DistanceFieldParametersGroupBox"},
    {"SmoothingNumberOfIterationsSpinBox", 1, 50, 1, Qt::NoFocus, "SmoothingGroupBox"},
    {"InvalidVoxelsSpinBox", 1, 26, 5, Qt::NoFocus, "HoleFillingGroupBox"},
    {"SignChangeSpinBox", 1, 26, 5, Qt::NoFocus, "HoleFillingGroupBox"},
    {"LargestHoleSpinBox", 1, 100, 10, Qt::NoFocus, "HoleFillingGroupBox"},
    {"NumberOfIterationsSpinBox", 1, 50, 10, Qt::NoFocus, "HoleFillingGroupBox"},
    {"PSTargetSizeSpinBox", 3, 999999, 5000, Qt::WheelFocus, "InitializationGroupBox"},
    {"PSNumberOfNeighborsSpinBox", 3, 999999, 10, Qt::WheelFocus, "SimulationGroupBox"},
    {"PSNumberOfIterationsSpinBox", 1, 999999, 10, Qt::WheelFocus, "SimulationGroupBox"},
    {"MLSnofNeighboursSpinBox", 15, 999999, 40, Qt::WheelFocus, "GroupBox29"},
};

TEST(Form, SpinBoxRangesValuesAndFocus) {
  Voxmend_DialogBase form;
  for (const Spin& s : spinBoxes) {
    QSpinBox* box = find<QSpinBox>(form, s.name);
    // find has already reported a missing box under its name; this stops the test before the null
    // is used.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->minimum(), s.minimum) << s.name;
    EXPECT_EQ(box->maximum(), s.maximum) << s.name;
    // A spin box cuts a value to the range in force when it is set, and a new box ends at 99.
    // PSTargetSizeSpinBox can show 5000 only if its maximum is raised before its value is set.
    EXPECT_EQ(box->value(), s.value) << s.name;
    EXPECT_EQ(box->singleStep(), 1) << s.name;
    EXPECT_EQ(box->focusPolicy(), s.focus) << s.name;
    EXPECT_EQ(box->parentWidget()->objectName(), s.parent) << s.name;
  }
  EXPECT_EQ(form.NarrowBandSpinBox->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
  EXPECT_EQ(form.LargestHoleSpinBox->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
  EXPECT_TRUE(form.SmoothingNumberOfIterationsSpinBox->toolTip().isEmpty());
  EXPECT_TRUE(form.GenerateMeshPushButton->whatsThis().isEmpty());
}

struct Edit {
  const char* name;
  const char* text;
  // setText clears this flag, so the two rows with true hold only if the form sets it after the
  // text.
  bool modified;
  const char* parent;
};

const Edit lineEdits[] = {
    {"SpatialSigmaLineEdit", "4.0", false, "BilateralSmoothingGroupBox"},
    {"InfluenceSigmaLineEdit", "4.0", false, "BilateralSmoothingGroupBox"},
    {"CoMToleranceLineEdit", "5.0", false, "OutlierRemovalGroupBox"},
    {"ToleranceValueLineEdit", "1.00", true, "FlippedNormalRemovalGroupBox"},
    {"BBoxSizeLineEdit", "1.0", true, "DistanceFieldParametersGroupBox"},
    {"SmoothingInfluenceLineEdit", "1.0", false, "SmoothingGroupBox"},
    {"BlendingLineEdit", "0.03", false, "HoleFillingGroupBox"},
    {"IsoValueLineEdit", "0.0", false, "EllipticalMarchingCubesGroupBox"},
    {"PSForceScaleLineEdit", "5.0", false, "SimulationGroupBox"},
    {"PSDampingLineEdit", "0.9", false, "SimulationGroupBox"},
    {"ObjectNameLineEdit", "Object", false, "PwNGroupBox"},
};

TEST(Form, LineEditTexts) {
  Voxmend_DialogBase form;
  for (const Edit& e : lineEdits) {
    QLineEdit* edit = find<QLineEdit>(form, e.name);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), e.text) << e.name;
    EXPECT_EQ(edit->isModified(), e.modified) << e.name;
    EXPECT_EQ(edit->parentWidget()->objectName(), e.parent) << e.name;
  }
  // Alignment is a set of flags, usually a horizontal one joined with a vertical one, so the test
  // looks for the left bit and does not ask for equality.
  EXPECT_TRUE(form.BBoxSizeLineEdit->alignment() & Qt::AlignLeft);
}

TEST(Form, SlidersChecksRadiosAndCombos) {
  Voxmend_DialogBase form;
  struct SliderCase {
    QSlider* slider;
    int minimum, maximum, line, page, value;
    QSlider::TickPosition ticks;
    // Distance between tick marks in slider units. With 0, Qt chooses between the single step and
    // the page step itself.
    int interval;
  } sliders[] = {
      {form.ToleranceValueSlider, 1, 2000, 100, 100, 1000, QSlider::TicksBelow, 0},
      {form.PSVariationInfluenceSlider, 0, 1000, 100, 100, 500, QSlider::TicksBelow, 200},
      {form.DistanceFieldSlider, 0, 128, 10, 10, 0, QSlider::TicksBothSides, 0},
  };
  for (const SliderCase& c : sliders) {
    const QString name = c.slider->objectName();
    EXPECT_EQ(c.slider->orientation(), Qt::Horizontal) << name.toStdString();
    // As with the spin boxes, the range has to be set before the value: a new slider ends at 99
    // and would cut the 1000 of ToleranceValueSlider.
    EXPECT_EQ(c.slider->minimum(), c.minimum) << name.toStdString();
    EXPECT_EQ(c.slider->maximum(), c.maximum) << name.toStdString();
    EXPECT_EQ(c.slider->singleStep(), c.line) << name.toStdString();
    EXPECT_EQ(c.slider->pageStep(), c.page) << name.toStdString();
    EXPECT_EQ(c.slider->value(), c.value) << name.toStdString();
    EXPECT_EQ(c.slider->tickPosition(), c.ticks) << name.toStdString();
    EXPECT_EQ(c.slider->tickInterval(), c.interval) << name.toStdString();
  }

  // The common base class lets check boxes and radio buttons share one table.
  struct CheckCase { QAbstractButton* box; bool on; } checks[] = {
      {form.AdditionalStartingSurfelsCheckBox, false}, {form.BlendingCheckBox, true},
      {form.MLSRecalculateNormalsCheckBox, true},      {form.MLSApproximationCheckBox, false},
      {form.MLSAdjustNormalsCheckBox, true},           {form.DisableHoleMarkerCheckBox, false},
      {form.YZPlaneRadioButton, true},                 {form.XYPlaneRadioButton, false},
      {form.XZPlaneRadioButton, false},
  };
  for (const CheckCase& c : checks) EXPECT_EQ(c.box->isChecked(), c.on) << c.box->objectName().toStdString();
  EXPECT_FALSE(form.BlendingCheckBox->isTristate());
  EXPECT_FALSE(form.MLSRecalculateNormalsCheckBox->isTristate());

  // Not exclusive: only the plane slots switch the others off.
  LogCapture quiet;
  // Radio buttons under one parent exclude each other by default in Qt. YZ starts checked, so it
  // stays on after this click only if the form has turned that off. The click also sets off the
  // plane slot's warning, which the capture keeps out of the test output.
  form.XYPlaneRadioButton->click();
  EXPECT_TRUE(form.YZPlaneRadioButton->isChecked());
  EXPECT_TRUE(form.XYPlaneRadioButton->isChecked());

  // The current entry is an index from 0, so 3 in the resolution list is 128x128x128.
  struct ComboCase { QComboBox* combo; QStringList items; int current; } combos[] = {
      {form.CalculationMethodComboBox,
       {"Tangent Plane Estimation", "Optimized Weighted Least Squares", "Weighted Least Squares", "Next Point"},
       0},
      {form.ResolutionComboBox, {"16x16x16", "32x32x32", "64x64x64", "128x128x128", "256x256x256"}, 3},
      {form.FilterComboBox, {"3x3x3 box", "7-part plus", "Gaussian I", "Gaussian II"}, 0},
      {form.MLSPolynomialFilterComboBox, {"3rd Degree Polynomial", "4th Degree Polynomial"}, 0},
  };
  for (const ComboCase& c : combos) {
    QStringList items;
    for (int i = 0; i < c.combo->count(); ++i) items << c.combo->itemText(i);
    // Wording and order both count: the slots behind these boxes receive the text of the entry, so
    // a reworded entry would reach them as a different choice.
    EXPECT_EQ(items, c.items) << c.combo->objectName().toStdString();
    EXPECT_EQ(c.combo->currentIndex(), c.current) << c.combo->objectName().toStdString();
    EXPECT_FALSE(c.combo->isEditable());
  }
  // Only the two noted ones reject duplicates.
  EXPECT_FALSE(form.CalculationMethodComboBox->duplicatesEnabled());
  EXPECT_FALSE(form.ResolutionComboBox->duplicatesEnabled());
  // This property governs only what a user adds to an editable box; code may insert duplicates
  // either way. As these boxes are not editable, it makes no difference to what a user can do.
  EXPECT_TRUE(form.FilterComboBox->duplicatesEnabled());
  EXPECT_TRUE(form.MLSPolynomialFilterComboBox->duplicatesEnabled());
}

TEST(Form, FilterCellsAreThreeBlocksOfOneCharacter) {
  Voxmend_DialogBase form;
  form.show();
  QApplication::processEvents();
  // Written out by name so that the array can be compared with the separate members; both must
  // lead to the same 27 widgets.
  QLineEdit* members[27] = {
      form.Filter0_LineEdit,  form.Filter1_LineEdit,  form.Filter2_LineEdit,  form.Filter3_LineEdit,
      form.Filter4_LineEdit,  form.Filter5_LineEdit,  form.Filter6_LineEdit,  form.Filter7_LineEdit,
      form.Filter8_LineEdit,  form.Filter9_LineEdit,  form.Filter10_LineEdit, form.Filter11_LineEdit,
      form.Filter12_LineEdit, form.Filter13_LineEdit, form.Filter14_LineEdit, form.Filter15_LineEdit,
      form.Filter16_LineEdit, form.Filter17_LineEdit, form.Filter18_LineEdit, form.Filter19_LineEdit,
      form.Filter20_LineEdit, form.Filter21_LineEdit, form.Filter22_LineEdit, form.Filter23_LineEdit,
      form.Filter24_LineEdit, form.Filter25_LineEdit, form.Filter26_LineEdit};
  for (int i = 0; i < 27; ++i) {
    QLineEdit* cell = form.FilterLineEdits[i];
    ASSERT_NE(cell, nullptr) << i;
    EXPECT_EQ(cell, members[i]) << i;
    EXPECT_EQ(cell->objectName(), QString("Filter%1_LineEdit").arg(i));
    EXPECT_EQ(cell->parentWidget(), form.FilterGroupBox) << i;
    EXPECT_EQ(cell->text(), "1") << i;
    // This limit is what makes the typing test below end with a single character.
    EXPECT_EQ(cell->maxLength(), 1) << i;
    EXPECT_TRUE(cell->alignment() & Qt::AlignHCenter) << i;
    EXPECT_TRUE(cell->hasFrame()) << i;
    EXPECT_FALSE(cell->isModified()) << i;
  }
  // Typing keeps one character.
  form.Filter13_LineEdit->clear();
  // The cell was full with its "1", so it had to be emptied first. Now "4" fills it and "2" is
  // refused.
  QTest::keyClicks(form.Filter13_LineEdit, "42");
  EXPECT_EQ(form.Filter13_LineEdit->text(), "4");

  // Block i / 9 from the left, row (i mod 9) / 3, column i mod 3; all right of the selector.
  form.VoxmendTabWidget->setCurrentWidget(form.tab_3);
  // The filter page was hidden behind the first tab until now. Events waiting for it are handled
  // here, before positions are read.
  QApplication::processEvents();
  // Geometry is relative to the parent. The cells and the combo box all sit in FilterGroupBox, so
  // their coordinates can be compared directly.
  auto at = [&](int i) { return form.FilterLineEdits[i]->geometry(); };
  for (int i = 0; i < 27; ++i) {
    EXPECT_GT(at(i).left(), form.FilterComboBox->geometry().right()) << i;
    // For cell 14 this gives block 14 / 9 = 1, row (14 mod 9) / 3 = 5 / 3 = 1 and column 14 mod 3
    // = 2: the middle block, middle row, last column.
    const int block = i / 9, row = (i % 9) / 3, column = i % 3;
    if (column > 0) {
      // The cell before is the left neighbour in the same row, so it must end before this one
      // starts and share its top edge.
      EXPECT_GT(at(i).left(), at(i - 1).right()) << i;
      EXPECT_EQ(at(i).top(), at(i - 1).top()) << i;
    }
    if (row > 0) {
      // Three cells back is the same column one row up, so it must end above this one and share
      // its left edge.
      EXPECT_GT(at(i).top(), at(i - 3).bottom()) << i;
      EXPECT_EQ(at(i).left(), at(i - 3).left()) << i;
    }
    if (block > 0 && row == 0 && column == 0) {
      // Only the first cell of the second and third block gets here. Seven back is the last cell
      // in the top row of the block before: 9 is compared with 2, and 18 with 11.
      EXPECT_GT(at(i).left(), at(i - 7).right()) << i;
    }
  }
}

// Each connection reaches its slot: with the form alone, the slot's warning.
TEST(Form, EveryControlWarnsThroughItsSlot) {
  Voxmend_DialogBase form;
  form.show();
  struct Case {
    const char* slot;
    std::function<void()> trigger;
  };
  // Builds a trigger to be run later. The button pointer is copied into the inner function,
  // because the parameter is gone by the time the trigger runs.
  auto click = [](QAbstractButton* b) { return [b] { b->click(); }; };
  // The slot text is the one the warning prints, with const QString& written out, unlike the
  // normalised form in the meta-object. The slider is set to 20 because valueChanged is sent only
  // for a value that differs from the present 0. Combo boxes send textActivated for a user's
  // choice and not for a change made by code, so the triggers emit it themselves.
  const Case cases[] = {
      {"handle_SliderValueChanged(int)", [&] { form.DistanceFieldSlider->setValue(20); }},
      {"handle_YZPlane()", click(form.YZPlaneRadioButton)},
      {"handle_XYPlane()", click(form.XYPlaneRadioButton)},
      {"handle_XZPlane()", click(form.XZPlaneRadioButton)},
      {"handle_FlipAllNormals()", click(form.FlipAllNormalsPushButton)},
      {"handle_GenerateSurfelSurface()", click(form.GenerateSurfacePushButton)},
      {"handle_InitParticleSimulation()", click(form.PSInitPushButton)},
      {"handle_Repel()", click(form.PSRepelPushButton)},
      {"handle_FindBoundaryNodes()", click(form.FindBoundariesPushButton)},
      {"handle_ExpandOctree()", click(form.ExpandOcTreePushButton)},
      {"handle_FillHoles()", click(form.FillHolesPushButton)},
      {"handle_Smoother()", click(form.Smoothing_PushButton)},
      {"handle_ClearBoundaryNodes()", click(form.ClearBoundaryNodesPushButton)},
      {"handle_SmoothNormals()", click(form.SmoothNormalsPushButton)},
      {"handle_CenterOfMass()", click(form.CenterOfMassPushButton)},
      {"handle_CenterOfMassRemoveSelected()", click(form.CenterOfMassRemovePushButton)},
      {"handle_ClassifyBadNormals()", click(form.ClassifyPushButton)},
      {"handle_MLS()", click(form.MLSProjectionPushButton)},
      {"handle_CalculationMethod(const QString&)",
       [&] { emit form.CalculationMethodComboBox->textActivated("Next Point"); }},
      {"handle_CalculateGrid()", click(form.CalculateGridPushButton)},
      {"handle_FilterChanged(const QString&)", [&] { emit form.FilterComboBox->textActivated("Gaussian I"); }},
      {"handle_ClearGrid()", click(form.ClearGridPushButton)},
      {"handle_ToleranceValueSliderChanged(int)",
       [&] {
         // Press, move and release stand in for a drag with the mouse. A plain setValue would send
         // neither sliderMoved nor sliderReleased. The whole drag may still produce just one
         // warning.
         form.ToleranceValueSlider->setSliderDown(true);
         form.ToleranceValueSlider->setSliderPosition(1500);
         form.ToleranceValueSlider->setSliderDown(false);
       }},
      {"handle_ToleranceValueLineEditChanged(const QString&)", [&] { form.ToleranceValueLineEdit->setText("1.5"); }},
      {"handle_ResolutionChanged(const QString&)", [&] { emit form.ResolutionComboBox->textActivated("16x16x16"); }},
      {"handle_PolynomialChanged(const QString&)",
       [&] { emit form.MLSPolynomialFilterComboBox->textActivated("4th Degree Polynomial"); }},
      {"handle_RemoveBadNormals()", click(form.RemoveClassifiedPushButton)},
      {"handle_RemoveCorruptSurfels()", click(form.RemoveCorruptSurfelsPushButton)},
      {"handle_BilateralSmoothing()", click(form.BilateralSmoothingPushButton)},
      {"handle_WriteFile()", click(form.WritePWNPushButton)},
      {"handle_GenerateMesh()", click(form.GenerateMeshPushButton)},
      {"handle_ReadFile()", click(form.ReadPWNPushButton)},
      {"handle_FlipSelectedNormals()", click(form.FlipSelectedNormalsPushButton)},
      {"handle_DisableHoleMarker()", click(form.DisableHoleMarkerCheckBox)},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that only the lines of this one trigger are compared.
    LogCapture log;
    c.trigger();
    // The whole list is compared, so a control connected twice, or to a second slot as well, fails
    // just like one that is not connected.
    EXPECT_EQ(log.warningLines(),
              QStringList{QString("Voxmend_DialogBase::%1: Not implemented yet!").arg(c.slot)})
        << c.slot;
    EXPECT_TRUE(log.debugLines().isEmpty()) << c.slot;
  }
  // Clicking changes nothing else in the form.
  EXPECT_EQ(form.BBoxSizeLineEdit->text(), "1.0");
  // Emitting textActivated by hand does not move the selection, so the preset entry must still be
  // showing.
  EXPECT_EQ(form.ResolutionComboBox->currentText(), "128x128x128");

  // The three slots without a control answer by name only.
  for (const char* slot : {"handle_LoadGrid", "handle_SaveGrid", "handle_WriteStatistics"}) {
    LogCapture log;
    // With no control to operate, the slot is called by name. The names in this loop are bare,
    // which is why the expected text adds the brackets itself.
    ASSERT_TRUE(QMetaObject::invokeMethod(&form, slot)) << slot;
    EXPECT_EQ(log.warningLines(), QStringList{QString("Voxmend_DialogBase::%1(): Not implemented yet!").arg(slot)});
  }
}

TEST(Form, ComboActivationEmitsItemTextAlsoForCurrentItem) {
  Voxmend_DialogBase form;
  form.show();
  QApplication::processEvents();
  // The spy stores the arguments of each emission, one list per signal, in the order they were
  // sent.
  QSignalSpy spy(form.ResolutionComboBox, &QComboBox::textActivated);
  LogCapture quiet;
  // Entry 3 is the preset, so the first two rounds choose what is already selected. A signal that
  // reports changes only would stay silent there; textActivated has to be sent all three times.
  for (int index : {3, 3, 0}) {
    // A user's choice from the open list.
    form.ResolutionComboBox->showPopup();
    QAbstractItemView* view = form.ResolutionComboBox->view();
    // This only highlights the row in the open list; the Return key below is what accepts it and
    // closes the list.
    view->setCurrentIndex(view->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QApplication::processEvents();
  }
  // Stops the test when the count is wrong, because the lines below read entries 0 to 2. The first
  // at() picks the emission, the second its argument.
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(0).at(0).toString(), "128x128x128");
  EXPECT_EQ(spy.at(1).at(0).toString(), "128x128x128");
  EXPECT_EQ(spy.at(2).at(0).toString(), "16x16x16");
  EXPECT_EQ(form.ResolutionComboBox->currentText(), "16x16x16");
}

TEST(Form, FocusOrderFollowsTheList) {
  Voxmend_DialogBase form;
  // Lists only the widgets whose order matters. Others may lie between them in the chain, and the
  // walk below passes over those.
  QList<QWidget*> order = {
      form.DistanceFieldSlider, form.YZPlaneRadioButton, form.XYPlaneRadioButton, form.XZPlaneRadioButton,
      form.VoxmendTabWidget, form.SpatialSigmaLineEdit, form.InfluenceSigmaLineEdit,
      form.BilateralSmoothingPushButton, form.SmoothNormalsPushButton, form.CoMToleranceLineEdit,
      form.CenterOfMassPushButton, form.CenterOfMassRemovePushButton, form.AdditionalStartingSurfelsCheckBox,
      form.NumberOfPlanesSpinBox, form.ToleranceValueLineEdit, form.ToleranceValueSlider,
      form.FlipAllNormalsPushButton, form.ClassifyPushButton, form.RemoveClassifiedPushButton,
      form.CalculationMethodComboBox, form.ResolutionComboBox, form.ClearGridPushButton,
      form.CalculateGridPushButton, form.FilterComboBox};
  // The 27 filter cells come right after the filter selector, in index order: block by block and
  // row by row.
  for (QLineEdit* cell : form.FilterLineEdits) order << cell;
  order << form.SmoothingInfluenceLineEdit << form.Smoothing_PushButton << form.FindBoundariesPushButton
        << form.ExpandOcTreePushButton << form.ClearBoundaryNodesPushButton << form.FillHolesPushButton
        << form.IsoValueLineEdit << form.GenerateSurfacePushButton << form.PSTargetSizeSpinBox
        << form.PSVariationInfluenceSlider << form.PSInitPushButton << form.PSNumberOfNeighborsSpinBox
        << form.PSNumberOfIterationsSpinBox << form.PSForceScaleLineEdit << form.PSDampingLineEdit
        << form.PSRepelPushButton << form.MLSnofNeighboursSpinBox << form.MLSRecalculateNormalsCheckBox
        << form.MLSApproximationCheckBox << form.MLSPolynomialFilterComboBox << form.MLSAdjustNormalsCheckBox
        << form.MLSProjectionPushButton;
  // Walking the focus chain from the first meets the listed widgets in order.
  QList<QWidget*> met;
  QWidget* w = order.first();
  // The focus chain is a ring, so reaching the first widget again ends the walk. The limit of 2000
  // steps stops it should the chain never lead back there.
  for (int steps = 0; steps < 2000 && met.size() < order.size(); ++steps) {
    // A widget is noted only at its first meeting, so the list holds the order of first visits.
    if (order.contains(w) && !met.contains(w)) met << w;
    w = w->nextInFocusChain();
    if (w == order.first()) break;
  }
  // A listed widget that the chain does not reach leaves the result too short, and one out of
  // place changes the order; both fail here.
  EXPECT_EQ(met, order);
}

TEST(Form, InitialPictureIsABlueShapeOnTransparency) {
  Voxmend_DialogBase form;
  const QPixmap picture = form.DistanceFieldPixmapLabel->pixmap();
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(250, 250));
  EXPECT_EQ(form.DistanceFieldPixmapLabel->size(), QSize(270, 270));
  // The picture is 250 pixels square and the label 270, so the label stretches it to fill its
  // area.
  EXPECT_TRUE(form.DistanceFieldPixmapLabel->hasScaledContents());
  EXPECT_EQ(form.DistanceFieldPixmapLabel->frameShape(), QFrame::NoFrame);

  const QImage image = picture.toImage();
  // Each extreme starts at the opposite end of the scale: 765 is the largest possible sum of the
  // three colours and 0 the smallest, so the first visible pixel replaces both. With no visible
  // pixel at all they would stay as they are and both limits below would fail.
  int transparent = 0, darkest = 255 * 3, lightest = 0;
  for (int y = 0; y < 250; ++y) {
    for (int x = 0; x < 250; ++x) {
      const QRgb p = image.pixel(x, y);
      // A fully transparent pixel shows no colour, so it is counted and kept out of the colour
      // checks.
      if (qAlpha(p) == 0) {
        ++transparent;
        continue;
      }
      // With blue at least as strong as red and as green, greys and white pass too, but no reddish
      // or greenish tone does.
      EXPECT_GE(qBlue(p), qRed(p)) << x << "," << y;
      EXPECT_GE(qBlue(p), qGreen(p)) << x << "," << y;
      darkest = std::min(darkest, qRed(p) + qGreen(p) + qBlue(p));
      lightest = std::max(lightest, qRed(p) + qGreen(p) + qBlue(p));
    }
  }
  // 62500 is 250 times 250. The share may lie between about 0.637 and 0.697, which is roughly
  // 39800 to 43500 transparent pixels.
  EXPECT_NEAR(transparent / 62500.0, 2.0 / 3.0, 0.03);
  EXPECT_LT(darkest, 200);   // navy
  EXPECT_GT(lightest, 600);  // nearly white
}

// Grabs each page; with VOXMEND_FORM_SHOTS set, also saves them there to look at.
TEST(Form, EveryPageRendersSomething) {
  Voxmend_DialogBase form;
  form.show();
  // Empty when the variable is not set, and then nothing is written to disk.
  const QByteArray shots = qgetenv("VOXMEND_FORM_SHOTS");
  for (int page = 0; page < 5; ++page) {
    form.VoxmendTabWidget->setCurrentIndex(page);
    // Lets the newly chosen page be laid out and shown before it is grabbed.
    QApplication::processEvents();
    const QImage image = form.VoxmendTabWidget->currentWidget()->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // A pixel just inside the bottom right corner serves as the background colour that the rest of
    // the page is measured against.
    const QRgb ground = image.pixel(image.width() - 2, image.height() - 2);
    int differing = 0;
    // Looks at every second pixel in both directions, a quarter of the image, so 500 differing
    // samples stand for about 2000 pixels.
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2)
        if (image.pixel(x, y) != ground) ++differing;
    EXPECT_GT(differing, 500) << "page " << page;
    // Saves the whole form, not only the page, as tab0.png to tab4.png. The directory has to exist
    // already, as saving an image does not create it.
    if (!shots.isEmpty())
      form.grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QString("tab%1.png").arg(page)));
  }
}

}  // namespace
