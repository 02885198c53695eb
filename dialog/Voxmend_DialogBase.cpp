/*
 * Builds a fixed-size dialog in code: a slice view on the left and a tab widget with five pages on
 * the right. The constructor runs one builder per page, then the slice view, then connectSlots()
 * and setFocusOrder(); these two come last because they use the member pointers the builders fill.
 * A user action travels from a widget's signal to a virtual handle_ slot, whose body here just
 * logs a warning, so a derived class does the work. The start values given in the builders are the
 * dialog's defaults, and the widgets are owned through Qt's parent tree.
 */
#include "dialog/Voxmend_DialogBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Like the other make functions, this hands ownership to the parent, so the returned pointer must
// not be deleted by the caller. The object name passed in repeats the member's name, which lets
// findChild() and style sheets address the widget.
QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& title) {
  QGroupBox* g = new QGroupBox(title, parent);
  g->setObjectName(name);
  return g;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text) {
  QLabel* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

// The text is a plain number or name and does not go through tr(), so a translation cannot change
// a default. No validator is installed: the field can hold whatever the user types, and the code
// that reads it has to parse it.
QLineEdit* makeLineEdit(QWidget* parent, const char* name, const QString& text) {
  QLineEdit* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  return e;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text) {
  QPushButton* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// The range is set before the value because a new spin box spans 0..99 and setValue() clamps to
// the range in force. With the two calls swapped, the target size of 5000 would end up as 99.
QSpinBox* makeSpinBox(QWidget* parent, const char* name, int minimum, int maximum, int value) {
  QSpinBox* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(minimum, maximum);
  s->setSingleStep(1);
  s->setValue(value);
  return s;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const QString& text, bool on) {
  QCheckBox* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  c->setTristate(false);
  c->setChecked(on);
  return c;
}

// As with the spin boxes, the range has to precede the value: a new slider ends at 99, so a start
// of 1000 would be cut. A tick interval of 0 leaves the spacing to Qt, which picks it from the
// line and page steps.
QSlider* makeSlider(QWidget* parent, const char* name, int minimum, int maximum, int lineStep, int pageStep,
                    int value, QSlider::TickPosition ticks, int interval) {
  QSlider* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setRange(minimum, maximum);
  s->setSingleStep(lineStep);
  s->setPageStep(pageStep);
  s->setValue(value);
  s->setTickPosition(ticks);
  s->setTickInterval(interval);
  return s;
}

// The items go in before the index is set, since an index beyond the present items selects
// nothing. For the resolution box, index 3 exists once its fourth entry has been added.
QComboBox* makeComboBox(QWidget* parent, const char* name, const QStringList& items, int current, bool noDuplicates) {
  QComboBox* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setEditable(false);
  c->addItems(items);
  c->setCurrentIndex(current);
  // Stated both ways: the toolkit's default rejects duplicates.
  c->setDuplicatesEnabled(!noDuplicates);
  return c;
}

// With exclusivity off, a click toggles the button that was hit and leaves its siblings as they
// are. A plane slot therefore has to clear the other two and keep its own button checked, even
// when the user clicks the one already on.
QRadioButton* makeRadioButton(QWidget* parent, const char* name, const QString& text, bool on) {
  QRadioButton* r = new QRadioButton(text, parent);
  r->setObjectName(name);
  // The plane slots switch the buttons themselves.
  r->setAutoExclusive(false);
  r->setChecked(on);
  return r;
}

// Constructing the layout with the group installs it there, and a widget takes one layout, so call
// this once per group. The side margin defaults to 8; crowded groups pass 4 to win width for their
// inputs.
QGridLayout* gridIn(QGroupBox* g, int side = 8) {
  QGridLayout* l = new QGridLayout(g);
  l->setContentsMargins(side, 4, side, 6);
  l->setHorizontalSpacing(6);
  l->setVerticalSpacing(4);
  return l;
}

// Installs the vertical layout that stacks a page's groups. The builders end it with a stretch,
// which takes the spare height and keeps the groups at the top at their natural size.
QVBoxLayout* pageLayout(QWidget* page) {
  QVBoxLayout* l = new QVBoxLayout(page);
  l->setContentsMargins(6, 6, 6, 6);
  l->setSpacing(6);
  return l;
}

// A lit blue ball on a transparent ground: about a third of the pixels are
// covered, shaded from dark navy at the rim to nearly white at the highlight.
QPixmap initialPicture() {
  const int n = 250;
  QImage image(n, n, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and the loop below skips those outside the ball, so the
  // ground has to be cleared first.
  image.fill(Qt::transparent);
  // Pixels run from 0 to 249, so the middle is 124.5, between two pixels; using 125 would shift
  // the ball by half a pixel.
  const double centre = (n - 1) / 2.0;
  const double pi = 3.14159265358979323846;
  // Solves pi * r * r = n * n / 3 for the radius. With n = 250 that gives about 81.4 pixels, a
  // disc of some 20833 of the 62500 pixels.
  const double radius = n * std::sqrt(1.0 / (3.0 * pi));
  // Image rows grow downwards, so the negative y places the light above, and the negative x to the
  // left. The squares add up to 0.995, a length of about 0.9975, close enough to 1 for the dot
  // product below to stay under 1.
  const double lx = -0.45, ly = -0.55, lz = 0.70;  // towards the light, roughly unit
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double nx = (x - centre) / radius, ny = (y - centre) / radius;
      const double r2 = nx * nx + ny * ny;
      // Besides leaving the ground transparent, this keeps the square root below from getting a
      // negative argument.
      if (r2 > 1.0) continue;
      // The third component of the unit normal of a sphere seen from the front: 1 at the centre, 0
      // at the rim.
      const double nz = std::sqrt(1.0 - r2);
      const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
      // The high power confines the highlight to normals that nearly face the light: a diffuse
      // value of 0.9 contributes just 0.08, while the brightest point still gets about 0.94.
      const double highlight = std::pow(diffuse, 24.0);
      const double t = std::min(1.0, 0.15 + 0.75 * diffuse);
      // On the side turned away from the light, diffuse is 0 and t is 0.15, which gives a colour
      // near (16, 28, 86), the navy of the rim. Where the normal faces the light, t is about 0.90
      // and the highlight 0.94, which gives about (229, 227, 231). The highlight adds much to red
      // and green and little to blue, and so pulls the blue towards white.
      const int red = static_cast<int>(10 + 40 * t + 195 * highlight);
      const int green = static_cast<int>(15 + 90 * t + 140 * highlight);
      const int blue = static_cast<int>(60 + 175 * t + 15 * highlight);
      image.setPixel(x, y, qRgba(std::min(red, 250), std::min(green, 250), std::min(blue, 255), 255));
    }
  }
  return QPixmap::fromImage(image, Qt::AutoColor);
}

}  // namespace

// A null name falls back to the class name. The parent may be null for a top-level window. While
// this constructor runs, a virtual call resolves to this class's own slot bodies and not to an
// override, which is one more reason to set all start values before any signal is connected.
Voxmend_DialogBase::Voxmend_DialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
  setObjectName(name ? name : "Voxmend_DialogBase");
  setModal(modal);
  resize(800, 450);
  setMinimumSize(800, 450);
  // Smaller than the minimum on purpose: the toolkit keeps the minimum, so the
  // dialog cannot be resized.
  setMaximumSize(780, 450);
  setSizeGripEnabled(false);
  setAcceptDrops(false);
  setWindowTitle(tr("Voxmend"));

  VoxmendTabWidget = new QTabWidget(this);
  VoxmendTabWidget->setObjectName("VoxmendTabWidget");
  // The dialog itself has no layout; its two parts have fixed places, which works because its size
  // cannot change. The tabs cover x = 305 to 785 of the 800 pixels, and the slice group ends at
  // 295, leaving a gap of 10.
  VoxmendTabWidget->setGeometry(305, 15, 480, 425);
  {
    // The five labels are wider than the tab widget with the style's padding.
    QFont small = VoxmendTabWidget->tabBar()->font();
    // Scales the size the style chose instead of fixing one, so a 10 point font becomes 9 point.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    VoxmendTabWidget->tabBar()->setFont(small);
    // Once a border and a background are given, the style sheet draws the tabs in place of the
    // native style, so the selected tab needs a colour of its own to stand out.
    VoxmendTabWidget->tabBar()->setStyleSheet(
        "QTabBar::tab { padding: 4px 4px; border: 1px solid #a8a8a8; border-bottom: none;"
        " background: #e4e4e4; }"
        " QTabBar::tab:selected { background: #fafafa; }");
  }

  // The order of these calls is the order of the tabs, because each builder ends by appending its
  // page. Moving one changes the tab indexes, while the member names tab to tab_5 stay as they
  // are.
  buildPreprocessingPage();
  buildDistanceFieldPage();
  buildDiffusionPage();
  buildReconstructionPage();
  buildExtrasPage();
  buildSliceView();
  connectSlots();
  setFocusOrder();
}

// Page "Preprocessing": bilateral smoothing, normals, outliers, flipped normals.
void Voxmend_DialogBase::buildPreprocessingPage() {
  // The page starts as a child of the tab widget; addTab() at the end of the builder moves it into
  // the tab widget's own stack. Its groups are children of the page and go with it.
  tab = new QWidget(VoxmendTabWidget);
  tab->setObjectName("tab");
  QVBoxLayout* tabLayout = pageLayout(tab);

  BilateralSmoothingGroupBox = makeGroup(tab, "BilateralSmoothingGroupBox", tr("Bilateral Smoothing"));
  SpatialSigmaTextLabel = makeLabel(BilateralSmoothingGroupBox, "SpatialSigmaTextLabel", tr("Spatial Sigma:"));
  InfluenceSigmaTextLabel = makeLabel(BilateralSmoothingGroupBox, "InfluenceSigmaTextLabel", tr("Influence Sigma:"));
  SpatialSigmaLineEdit = makeLineEdit(BilateralSmoothingGroupBox, "SpatialSigmaLineEdit", "4.0");
  InfluenceSigmaLineEdit = makeLineEdit(BilateralSmoothingGroupBox, "InfluenceSigmaLineEdit", "4.0");
  BilateralSmoothingPushButton = makeButton(BilateralSmoothingGroupBox, "BilateralSmoothingPushButton", tr("Smooth"));
  // This group is a child of the smoothing group, not of the page, and shares its grid: it is
  // nested to the right of the two sigma fields.
  RecalculateNormalsGroupBox =
      makeGroup(BilateralSmoothingGroupBox, "RecalculateNormalsGroupBox", tr("Recalculate Normals"));
  SmoothNormalsSpinBox = makeSpinBox(RecalculateNormalsGroupBox, "SmoothNormalsSpinBox", 1, 99, 50);
  // NoFocus keeps the spin box out of both Tab and click focus, leaving its arrows to change the
  // value. Spin boxes set up this way are left out of setFocusOrder() for the same reason.
  SmoothNormalsSpinBox->setFocusPolicy(Qt::NoFocus);
  NumberOfNeighborsTextLabel =
      makeLabel(RecalculateNormalsGroupBox, "NumberOfNeighborsTextLabel", tr("Number of Neighbors:"));
  SmoothNormalsPushButton = makeButton(RecalculateNormalsGroupBox, "SmoothNormalsPushButton", tr("Smooth Normals"));
  {
    QGridLayout* g = gridIn(BilateralSmoothingGroupBox);
    g->addWidget(SpatialSigmaTextLabel, 0, 0);
    g->addWidget(SpatialSigmaLineEdit, 0, 1);
    g->addWidget(InfluenceSigmaTextLabel, 1, 0);
    g->addWidget(InfluenceSigmaLineEdit, 1, 1);
    g->addWidget(BilateralSmoothingPushButton, 2, 1, Qt::AlignRight);
    // The last four numbers are row 0, column 2, three rows high and one column wide, so the
    // nested group stands beside both sigma rows and the button. Columns 1 and 2 share spare width
    // equally, and the labels in column 0 keep theirs.
    g->addWidget(RecalculateNormalsGroupBox, 0, 2, 3, 1);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);
    QGridLayout* r = gridIn(RecalculateNormalsGroupBox);
    r->addWidget(NumberOfNeighborsTextLabel, 0, 0);
    r->addWidget(SmoothNormalsSpinBox, 0, 1);
    r->addWidget(SmoothNormalsPushButton, 1, 0, 1, 2, Qt::AlignRight);
  }
  tabLayout->addWidget(BilateralSmoothingGroupBox);

  OutlierRemovalGroupBox = makeGroup(tab, "OutlierRemovalGroupBox", tr("Outlier Removal"));
  CoMNumberOfNeighborsSpinBox = makeSpinBox(OutlierRemovalGroupBox, "CoMNumberOfNeighborsSpinBox", 1, 99, 10);
  CoMNumberOfNeighborsSpinBox->setFocusPolicy(Qt::NoFocus);
  CoMToleranceTextLabel = makeLabel(OutlierRemovalGroupBox, "CoMToleranceTextLabel", tr("Tolerance:"));
  CoMNumberOfNeighborsTextLabel =
      makeLabel(OutlierRemovalGroupBox, "CoMNumberOfNeighborsTextLabel", tr("Number of Neighbors:"));
  CenterOfMassPushButton = makeButton(OutlierRemovalGroupBox, "CenterOfMassPushButton", tr("Center of Mass"));
  CenterOfMassRemovePushButton =
      makeButton(OutlierRemovalGroupBox, "CenterOfMassRemovePushButton", tr("Remove Selected"));
  RemoveCorruptSurfelsPushButton =
      makeButton(OutlierRemovalGroupBox, "RemoveCorruptSurfelsPushButton", tr("Remove Corrupt Surfels"));
  // Made after the buttons yet shown above them: the grid cell decides where a widget appears, and
  // setFocusOrder() places this one in the Tab order, so the order of creation is free here.
  CoMToleranceLineEdit = makeLineEdit(OutlierRemovalGroupBox, "CoMToleranceLineEdit", "5.0");
  {
    QGridLayout* g = gridIn(OutlierRemovalGroupBox);
    g->addWidget(CoMNumberOfNeighborsTextLabel, 0, 0);
    g->addWidget(CoMNumberOfNeighborsSpinBox, 0, 1);
    g->addWidget(CoMToleranceTextLabel, 0, 2, Qt::AlignRight);
    g->addWidget(CoMToleranceLineEdit, 0, 3);
    // A row of its own lets the three buttons take the widths of their texts. Placed straight into
    // the grid, they would follow the columns that the labels and inputs of row 0 define. The grid
    // takes ownership of the nested layout, which spans its four columns.
    QHBoxLayout* buttons = new QHBoxLayout;
    buttons->setSpacing(6);  // the grid's own spacing is not passed on to a nested row
    buttons->addWidget(CenterOfMassPushButton);
    buttons->addWidget(CenterOfMassRemovePushButton);
    buttons->addWidget(RemoveCorruptSurfelsPushButton);
    g->addLayout(buttons, 1, 0, 1, 4);
    g->setColumnStretch(3, 1);
  }
  tabLayout->addWidget(OutlierRemovalGroupBox);

  FlippedNormalRemovalGroupBox =
      makeGroup(tab, "FlippedNormalRemovalGroupBox", tr("Outlier and Flipped Normal Removal"));
  NumberOfPlanesTextLabel = makeLabel(FlippedNormalRemovalGroupBox, "NumberOfPlanesTextLabel", tr("Number of Planes:"));
  ToleranceValueTextLabel = makeLabel(FlippedNormalRemovalGroupBox, "ToleranceValueTextLabel", tr("Tolerance Value:"));
  FlippedNormalsNumberOfNeighborsTextLabel = makeLabel(
      FlippedNormalRemovalGroupBox, "FlippedNormalsNumberOfNeighborsTextLabel", tr("Number of Neighbors:"));
  FlipAllNormalsPushButton =
      makeButton(FlippedNormalRemovalGroupBox, "FlipAllNormalsPushButton", tr("Flip All Normals"));
  ClassifyPushButton = makeButton(FlippedNormalRemovalGroupBox, "ClassifyPushButton", tr("Classify"));
  RemoveClassifiedPushButton =
      makeButton(FlippedNormalRemovalGroupBox, "RemoveClassifiedPushButton", tr("Remove Classified"));
  FlipSelectedNormalsPushButton =
      makeButton(FlippedNormalRemovalGroupBox, "FlipSelectedNormalsPushButton", tr("Flip Selected Normals"));
  AdditionalStartingSurfelsCheckBox = makeCheckBox(FlippedNormalRemovalGroupBox, "AdditionalStartingSurfelsCheckBox",
                                                   tr("Use Additional Starting Surfels"), false);
  // A slider holds integers, so its start of 1000 pairs with the text 1.00 below at a factor of
  // 1000. Nothing in the constructor copies one into the other: when one start value changes,
  // change the other by hand. A line or page step moves by 100, from 1000 to 1100.
  ToleranceValueSlider = makeSlider(FlippedNormalRemovalGroupBox, "ToleranceValueSlider", 1, 2000, 100, 100, 1000,
                                    QSlider::TicksBelow, 0);
  ToleranceValueLineEdit = makeLineEdit(FlippedNormalRemovalGroupBox, "ToleranceValueLineEdit", "1.00");
  // A line edit given its text in the constructor counts as unmodified. Setting the flag makes
  // isModified() report an edit before the user has typed anything; a later setText() clears it
  // again.
  ToleranceValueLineEdit->setModified(true);
  NumberOfPlanesSpinBox = makeSpinBox(FlippedNormalRemovalGroupBox, "NumberOfPlanesSpinBox", 1, 5000, 100);
  // ClickFocus lets the user click in and type a number, but the Tab key passes over the box,
  // although it has a place in setFocusOrder().
  NumberOfPlanesSpinBox->setFocusPolicy(Qt::ClickFocus);
  FlippedNormalsNumberOfNeighborsSpinBox =
      makeSpinBox(FlippedNormalRemovalGroupBox, "FlippedNormalsNumberOfNeighborsSpinBox", 1, 20, 10);
  FlippedNormalsNumberOfNeighborsSpinBox->setFocusPolicy(Qt::NoFocus);
  {
    // Column 0 holds labels, 1 the spin boxes, 2 takes the spare width, 3 the tolerance text and 4
    // the buttons. The slider spans columns 1 and 2 and so grows with the spare width, while the
    // spin boxes above it stay narrow.
    QGridLayout* g = gridIn(FlippedNormalRemovalGroupBox);
    g->addWidget(NumberOfPlanesTextLabel, 0, 0);
    g->addWidget(NumberOfPlanesSpinBox, 0, 1);
    g->addWidget(FlippedNormalsNumberOfNeighborsTextLabel, 1, 0);
    g->addWidget(FlippedNormalsNumberOfNeighborsSpinBox, 1, 1);
    g->addWidget(ToleranceValueTextLabel, 2, 0);
    g->addWidget(ToleranceValueSlider, 2, 1, 1, 2);
    g->addWidget(ToleranceValueLineEdit, 2, 3);
    g->addWidget(AdditionalStartingSurfelsCheckBox, 3, 0, 1, 4);
    g->addWidget(FlipAllNormalsPushButton, 0, 4);
    g->addWidget(ClassifyPushButton, 1, 4);
    g->addWidget(RemoveClassifiedPushButton, 2, 4);
    g->addWidget(FlipSelectedNormalsPushButton, 3, 4);
    g->setColumnStretch(2, 1);
    // Without the limit, the line edit's preferred width would take room from the slider beside
    // it.
    ToleranceValueLineEdit->setMaximumWidth(50);
  }
  tabLayout->addWidget(FlippedNormalRemovalGroupBox);
  tabLayout->addStretch(1);
  VoxmendTabWidget->addTab(tab, tr("Preprocessing"));
}

// Page "Distance Field": estimator, resolution, grid buttons.
void Voxmend_DialogBase::buildDistanceFieldPage() {
  tab_2 = new QWidget(VoxmendTabWidget);
  tab_2->setObjectName("tab_2");
  QVBoxLayout* tab2Layout = pageLayout(tab_2);

  DistanceFieldParametersGroupBox = makeGroup(tab_2, "DistanceFieldParametersGroupBox", tr("Parameters"));
  CalculationMethodTextLabel =
      makeLabel(DistanceFieldParametersGroupBox, "CalculationMethodTextLabel", tr("Calculation  Method:"));
  // The second and third entries stand the other way round from the name table in
  // cli/statistics.cpp, so an index in this box does not serve as an index there. The slot gets
  // the entry's text, not its index.
  CalculationMethodComboBox = makeComboBox(DistanceFieldParametersGroupBox, "CalculationMethodComboBox",
                                           {tr("Tangent Plane Estimation"), tr("Optimized Weighted Least Squares"),
                                            tr("Weighted Least Squares"), tr("Next Point")},
                                           0, true);
  ResolutionTextLabel = makeLabel(DistanceFieldParametersGroupBox, "ResolutionTextLabel", tr("Resolution:"));
  // The entries are 16 shifted left by their index: index 3, the start value, is 16 << 3 = 128.
  // The command line reaches the same resolution with depth 7, since 1 << 7 is 128, and so index
  // plus 4 is the depth. Inserting an entry in between would break that relation.
  ResolutionComboBox = makeComboBox(
      DistanceFieldParametersGroupBox, "ResolutionComboBox",
      {tr("16x16x16"), tr("32x32x32"), tr("64x64x64"), tr("128x128x128"), tr("256x256x256")}, 3, true);
  BBoxSizeTextLabel = makeLabel(DistanceFieldParametersGroupBox, "BBoxSizeTextLabel", tr("Bounding Box Size:"));
  BBoxSizeLineEdit = makeLineEdit(DistanceFieldParametersGroupBox, "BBoxSizeLineEdit", "1.0");
  BBoxSizeLineEdit->setAlignment(Qt::AlignLeft);
  // Marked as edited from the start, like the tolerance field on the first page; a later setText()
  // would reset the flag.
  BBoxSizeLineEdit->setModified(true);
  NarrowBandTextLabel =
      makeLabel(DistanceFieldParametersGroupBox, "NarrowBandTextLabel", tr("Narrow Band (Number of Voxels):"));
  // The range 1..50 here, and 1..99 for the neighbours below, repeat the limits that checkParams()
  // sets for the command line. Change both places together so that the two front ends accept the
  // same values.
  NarrowBandSpinBox = makeSpinBox(DistanceFieldParametersGroupBox, "NarrowBandSpinBox", 1, 50, 5);
  NarrowBandSpinBox->setFocusPolicy(Qt::NoFocus);
  NarrowBandSpinBox->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  DistanceFieldNofNeighborsTextLabel =
      makeLabel(DistanceFieldParametersGroupBox, "DistanceFieldNofNeighborsTextLabel", tr("Number of Neighbors:"));
  DistanceFieldNofNeighborsSpinBox =
      makeSpinBox(DistanceFieldParametersGroupBox, "DistanceFieldNofNeighborsSpinBox", 1, 99, 15);
  DistanceFieldNofNeighborsSpinBox->setFocusPolicy(Qt::NoFocus);
  ClearGridPushButton = makeButton(DistanceFieldParametersGroupBox, "ClearGridPushButton", tr("Clear Grid"));
  CalculateGridPushButton =
      makeButton(DistanceFieldParametersGroupBox, "CalculateGridPushButton", tr("Calculate Grid"));
  {
    // Narrow margins: the longest method name needs the room.
    QGridLayout* g = gridIn(DistanceFieldParametersGroupBox, 4);
    // Replaces the 4 pixels gridIn() sets; this page has a single group, so height is no concern
    // and the rows can stand further apart.
    g->setVerticalSpacing(8);
    g->addWidget(CalculationMethodTextLabel, 0, 0);
    g->addWidget(CalculationMethodComboBox, 0, 1);
    g->addWidget(ResolutionTextLabel, 1, 0);
    g->addWidget(ResolutionComboBox, 1, 1);
    g->addWidget(BBoxSizeTextLabel, 2, 0);
    g->addWidget(BBoxSizeLineEdit, 2, 1);
    g->addWidget(NarrowBandTextLabel, 3, 0);
    g->addWidget(NarrowBandSpinBox, 3, 1);
    g->addWidget(DistanceFieldNofNeighborsTextLabel, 4, 0);
    g->addWidget(DistanceFieldNofNeighborsSpinBox, 4, 1);
    QHBoxLayout* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    // The leading stretch takes the spare width and pushes both buttons to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(ClearGridPushButton);
    buttons->addWidget(CalculateGridPushButton);
    g->addLayout(buttons, 5, 0, 1, 2);
    g->setColumnStretch(1, 1);
  }
  tab2Layout->addWidget(DistanceFieldParametersGroupBox);
  tab2Layout->addStretch(1);
  VoxmendTabWidget->addTab(tab_2, tr("Distance Field"));
}

// Page "Volumetric Diffusion": filter cells, smoothing, hole rims and filling.
void Voxmend_DialogBase::buildDiffusionPage() {
  tab_3 = new QWidget(VoxmendTabWidget);
  tab_3->setObjectName("tab_3");
  QVBoxLayout* tab3Layout = pageLayout(tab_3);

  FilterGroupBox = makeGroup(tab_3, "FilterGroupBox", tr("Filter"));
  FilterTextLabel = makeLabel(FilterGroupBox, "FilterTextLabel", tr("Type:"));
  // The entries follow the filter numbers used by the command line, 0 for the box up to 3 for the
  // second Gaussian, so keep their order. The start index 0 has to agree with the start text of
  // the cells below.
  FilterComboBox = makeComboBox(FilterGroupBox, "FilterComboBox",
                                {tr("3x3x3 box"), tr("7-part plus"), tr("Gaussian I"), tr("Gaussian II")}, 0, false);
  // Pointers to members let one loop fill 27 separately named fields. Entry i must name the field
  // with number i: the loop derives the object name, the array slot and the named member from the
  // same index, and a swapped pair here would make them disagree without a compile error.
  QLineEdit* Voxmend_DialogBase::*const cellMembers[27] = {
      &Voxmend_DialogBase::Filter0_LineEdit,  &Voxmend_DialogBase::Filter1_LineEdit,
      &Voxmend_DialogBase::Filter2_LineEdit,  &Voxmend_DialogBase::Filter3_LineEdit,
      &Voxmend_DialogBase::Filter4_LineEdit,  &Voxmend_DialogBase::Filter5_LineEdit,
      &Voxmend_DialogBase::Filter6_LineEdit,  &Voxmend_DialogBase::Filter7_LineEdit,
      &Voxmend_DialogBase::Filter8_LineEdit,  &Voxmend_DialogBase::Filter9_LineEdit,
      &Voxmend_DialogBase::Filter10_LineEdit, &Voxmend_DialogBase::Filter11_LineEdit,
      &Voxmend_DialogBase::Filter12_LineEdit, &Voxmend_DialogBase::Filter13_LineEdit,
      &Voxmend_DialogBase::Filter14_LineEdit, &Voxmend_DialogBase::Filter15_LineEdit,
      &Voxmend_DialogBase::Filter16_LineEdit, &Voxmend_DialogBase::Filter17_LineEdit,
      &Voxmend_DialogBase::Filter18_LineEdit, &Voxmend_DialogBase::Filter19_LineEdit,
      &Voxmend_DialogBase::Filter20_LineEdit, &Voxmend_DialogBase::Filter21_LineEdit,
      &Voxmend_DialogBase::Filter22_LineEdit, &Voxmend_DialogBase::Filter23_LineEdit,
      &Voxmend_DialogBase::Filter24_LineEdit, &Voxmend_DialogBase::Filter25_LineEdit,
      &Voxmend_DialogBase::Filter26_LineEdit};
  for (int i = 0; i < 27; ++i) {
    // The byte array has to live until makeLineEdit() returns, because constData() points into it.
    // setObjectName() builds its own QString, so nothing refers to it afterwards.
    const QByteArray cellName = "Filter" + QByteArray::number(i) + "_LineEdit";
    // A 1 in each of the cells means equal weights, which is what a box filter is and what the
    // combo box shows at the start.
    QLineEdit* cell = makeLineEdit(FilterGroupBox, cellName.constData(), "1");
    // One character per cell limits a typed weight to a single digit, though letters are not
    // refused.
    cell->setMaxLength(1);
    cell->setAlignment(Qt::AlignHCenter);
    cell->setFrame(true);
    cell->setModified(false);
    cell->setFixedWidth(22);
    // Each cell is reachable in two ways, by index and by name; both point to the same widget, so
    // there is nothing to keep in step later. setFocusOrder() and the layout below use the array.
    FilterLineEdits[i] = cell;
    this->*cellMembers[i] = cell;
  }
  {
    QHBoxLayout* h = new QHBoxLayout(FilterGroupBox);
    h->setContentsMargins(8, 4, 8, 6);
    h->setSpacing(6);
    QHBoxLayout* type = new QHBoxLayout;
    type->setSpacing(6);
    type->addWidget(FilterTextLabel);
    type->addWidget(FilterComboBox);
    h->addLayout(type);
    // This must follow addLayout(), since setAlignment() searches the layout's items for the one
    // given and does nothing when it is not there yet. Without it the label and combo box would be
    // centred against the three rows of cells.
    h->setAlignment(type, Qt::AlignTop);
    h->addStretch(1);
    // Three blocks of 3x3 stand side by side, each one slice of the 3x3x3 filter.
    for (int block = 0; block < 3; ++block) {
      QGridLayout* g = new QGridLayout;
      g->setSpacing(2);
      // The index runs along a row, then down the rows, then on to the next block. Cell 14 is 9 *
      // 1 + 5, so it lands in the middle block at row 1, column 2; the centre of the filter, cell
      // 13, lands in the middle of that block.
      for (int k = 0; k < 9; ++k) g->addWidget(FilterLineEdits[9 * block + k], k / 3, k % 3);
      h->addLayout(g);
      // The gap separates the blocks from each other; after the last one it would just widen the
      // right margin.
      if (block < 2) h->addSpacing(8);
    }
  }
  tab3Layout->addWidget(FilterGroupBox);

  SmoothingGroupBox = makeGroup(tab_3, "SmoothingGroupBox", tr("Smoothing"));
  InfluenceTextLabel = makeLabel(SmoothingGroupBox, "InfluenceTextLabel", tr("Influence:"));
  SmoothingInfluenceLineEdit = makeLineEdit(SmoothingGroupBox, "SmoothingInfluenceLineEdit", "1.0");
  SmoothNumberOfIterationsTextLabel =
      makeLabel(SmoothingGroupBox, "SmoothNumberOfIterationsTextLabel", tr("Number of Iterations:"));
  // The minimum is 1, while the command line also takes 0 to leave smoothing out. Here the user
  // gets the same effect by not pressing the button.
  SmoothingNumberOfIterationsSpinBox =
      makeSpinBox(SmoothingGroupBox, "SmoothingNumberOfIterationsSpinBox", 1, 50, 1);
  SmoothingNumberOfIterationsSpinBox->setFocusPolicy(Qt::NoFocus);
  SmoothingNumberOfIterationsSpinBox->setToolTip(QString());
  Smoothing_PushButton = makeButton(SmoothingGroupBox, "Smoothing_PushButton", tr("Smoothing"));
  {
    QGridLayout* g = gridIn(SmoothingGroupBox);
    g->addWidget(InfluenceTextLabel, 0, 0);
    g->addWidget(SmoothingInfluenceLineEdit, 0, 1);
    g->addWidget(SmoothNumberOfIterationsTextLabel, 0, 2, Qt::AlignRight);
    g->addWidget(SmoothingNumberOfIterationsSpinBox, 0, 3);
    g->addWidget(Smoothing_PushButton, 0, 4);
    g->setColumnStretch(1, 1);
    // Column 1 takes the spare width, but the line edit stops at 70 pixels, so the rest becomes a
    // gap before the next label.
    SmoothingInfluenceLineEdit->setMaximumWidth(70);
  }
  tab3Layout->addWidget(SmoothingGroupBox);

  // The start values of this group, 5, 5, 10, 10, blending on and 0.03, equal the defaults of
  // RepairParams, and the spin box ranges equal the limits in checkParams(). Keep them equal, or
  // the dialog and the command line would fill the same hole differently.
  HoleFillingGroupBox = makeGroup(tab_3, "HoleFillingGroupBox", tr("Hole Filling"));
  InvalidVoxelsTextLabel = makeLabel(HoleFillingGroupBox, "InvalidVoxelsTextLabel", tr("Number of Invalid Voxels:"));
  InvalidVoxelsSpinBox = makeSpinBox(HoleFillingGroupBox, "InvalidVoxelsSpinBox", 1, 26, 5);
  InvalidVoxelsSpinBox->setFocusPolicy(Qt::NoFocus);
  SignChangeTextLabel =
      makeLabel(HoleFillingGroupBox, "SignChangeTextLabel", tr("Number of Voxels with Sign Change:"));
  SignChangeSpinBox = makeSpinBox(HoleFillingGroupBox, "SignChangeSpinBox", 1, 26, 5);
  SignChangeSpinBox->setFocusPolicy(Qt::NoFocus);
  SignChangeSpinBox->setToolTip(QString());
  LargestHoleTextLabel =
      makeLabel(HoleFillingGroupBox, "LargestHoleTextLabel", tr("Largest Hole (Number of Voxels):"));
  LargestHoleSpinBox = makeSpinBox(HoleFillingGroupBox, "LargestHoleSpinBox", 1, 100, 10);
  LargestHoleSpinBox->setFocusPolicy(Qt::NoFocus);
  LargestHoleSpinBox->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  LargestHoleSpinBox->setContentsMargins(0, 0, 0, 0);
  NumberOfIterationsTextLabel =
      makeLabel(HoleFillingGroupBox, "NumberOfIterationsTextLabel", tr("Number of Iterations:"));
  NumberOfIterationsSpinBox = makeSpinBox(HoleFillingGroupBox, "NumberOfIterationsSpinBox", 1, 50, 10);
  NumberOfIterationsSpinBox->setFocusPolicy(Qt::NoFocus);
  NumberOfIterationsSpinBox->setToolTip(QString());
  // No signal of this box is connected, so switching it neither runs a slot nor disables the
  // constant below. Code that fills holes has to read its state at that moment.
  BlendingCheckBox = makeCheckBox(HoleFillingGroupBox, "BlendingCheckBox", tr("Perform Blending"), true);
  BlendingTextLabel = makeLabel(HoleFillingGroupBox, "BlendingTextLabel", tr("Blending Constant:"));
  BlendingLineEdit = makeLineEdit(HoleFillingGroupBox, "BlendingLineEdit", "0.03");
  // Finding the boundary, expanding and filling are separate buttons for steps that repair() runs
  // in one go, in that same order. Nothing here enables or disables them by progress, so an
  // override can be called in any order and must cope with a step that has not been run.
  FindBoundariesPushButton =
      makeButton(HoleFillingGroupBox, "FindBoundariesPushButton", tr("Find Boundary Nodes"));
  ExpandOcTreePushButton = makeButton(HoleFillingGroupBox, "ExpandOcTreePushButton", tr("Expand Octree"));
  ClearBoundaryNodesPushButton =
      makeButton(HoleFillingGroupBox, "ClearBoundaryNodesPushButton", tr("Clear Boundary Nodes"));
  ClearBoundaryNodesPushButton->setShortcut(QKeySequence());
  FillHolesPushButton = makeButton(HoleFillingGroupBox, "FillHolesPushButton", tr("Fill Holes"));
  {
    QGridLayout* g = gridIn(HoleFillingGroupBox);
    g->addWidget(InvalidVoxelsTextLabel, 0, 0);
    g->addWidget(InvalidVoxelsSpinBox, 0, 1);
    g->addWidget(SignChangeTextLabel, 1, 0);
    g->addWidget(SignChangeSpinBox, 1, 1);
    g->addWidget(LargestHoleTextLabel, 2, 0);
    g->addWidget(LargestHoleSpinBox, 2, 1);
    g->addWidget(NumberOfIterationsTextLabel, 3, 0);
    g->addWidget(NumberOfIterationsSpinBox, 3, 1);
    g->addWidget(BlendingCheckBox, 4, 0, 1, 2);
    g->addWidget(BlendingTextLabel, 5, 0);
    g->addWidget(BlendingLineEdit, 5, 1);
    g->addWidget(FindBoundariesPushButton, 0, 3);
    g->addWidget(ExpandOcTreePushButton, 1, 3);
    g->addWidget(ClearBoundaryNodesPushButton, 2, 3);
    g->addWidget(FillHolesPushButton, 3, 3);
    // Column 2 holds no widget; its stretch takes the spare width and so keeps the inputs at the
    // left and the buttons at the right.
    g->setColumnStretch(2, 1);
    BlendingLineEdit->setMaximumWidth(70);
  }
  tab3Layout->addWidget(HoleFillingGroupBox);
  tab3Layout->addStretch(1);
  VoxmendTabWidget->addTab(tab_3, tr("Volumetric Diffusion"));
}

// Page "Surface Reconstruction": elliptical surfels, particles, MLS.
void Voxmend_DialogBase::buildReconstructionPage() {
  tab_4 = new QWidget(VoxmendTabWidget);
  tab_4->setObjectName("tab_4");
  QVBoxLayout* tab4Layout = pageLayout(tab_4);

  EllipticalMarchingCubesGroupBox =
      makeGroup(tab_4, "EllipticalMarchingCubesGroupBox", tr("Elliptical Marching Cubes"));
  IsoValueTextLabel = makeLabel(EllipticalMarchingCubesGroupBox, "IsoValueTextLabel", tr("Offsetting:"));
  IsoValueLineEdit = makeLineEdit(EllipticalMarchingCubesGroupBox, "IsoValueLineEdit", "0.0");
  GenerateSurfacePushButton =
      makeButton(EllipticalMarchingCubesGroupBox, "GenerateSurfacePushButton", tr("Generate Surface"));
  {
    QGridLayout* g = gridIn(EllipticalMarchingCubesGroupBox);
    g->addWidget(IsoValueTextLabel, 0, 0);
    g->addWidget(IsoValueLineEdit, 0, 1);
    g->addWidget(GenerateSurfacePushButton, 0, 3);
    // The same device as on the previous page: an empty, stretching column parts the input from
    // the button.
    g->setColumnStretch(2, 1);
    IsoValueLineEdit->setMaximumWidth(90);
  }
  tab4Layout->addWidget(EllipticalMarchingCubesGroupBox);

  SurfaceGeneratorGroupBox = makeGroup(tab_4, "SurfaceGeneratorGroupBox", tr("Particle Simulation"));
  InitializationGroupBox = makeGroup(SurfaceGeneratorGroupBox, "InitializationGroupBox", tr("Initialization"));
  PSTargetSizeTextLabel = makeLabel(InitializationGroupBox, "PSTargetSizeTextLabel", tr("Target Size:"));
  PSTargetSizeSpinBox = makeSpinBox(InitializationGroupBox, "PSTargetSizeSpinBox", 3, 999999, 5000);
  PSVariationInfluenceTextLabel =
      makeLabel(InitializationGroupBox, "PSVariationInfluenceTextLabel", tr("Variation Influence:"));
  // The labels 0 and 1 under the ends show the scale meant for the user, so the integer position
  // counts thousandths and the start of 500 reads as 0.5. The tick interval of 200 gives six
  // marks, from 0 to 1000.
  PSVariationInfluenceSlider = makeSlider(InitializationGroupBox, "PSVariationInfluenceSlider", 0, 1000, 100, 100,
                                          500, QSlider::TicksBelow, 200);
  NoVariationInfluenceTextLabel = makeLabel(InitializationGroupBox, "NoVariationInfluenceTextLabel", tr("0"));
  FullVariationInfluenceTextLabel = makeLabel(InitializationGroupBox, "FullVariationInfluenceTextLabel", tr("1"));
  PSInitPushButton = makeButton(InitializationGroupBox, "PSInitPushButton", tr("Initialize Particle Simulation"));
  SimulationGroupBox = makeGroup(SurfaceGeneratorGroupBox, "SimulationGroupBox", tr("Simulation"));
  PSNumberOfNeighborsTextLabel =
      makeLabel(SimulationGroupBox, "PSNumberOfNeighborsTextLabel", tr("Number of Neighbors:"));
  PSNumberOfNeighborsSpinBox = makeSpinBox(SimulationGroupBox, "PSNumberOfNeighborsSpinBox", 3, 999999, 10);
  PSNumberOfIterationsTextLabel = makeLabel(SimulationGroupBox, "PSNumberOfIterationsTextLabel", tr("Iterations:"));
  PSNumberOfIterationsSpinBox = makeSpinBox(SimulationGroupBox, "PSNumberOfIterationsSpinBox", 1, 999999, 10);
  PSForceScaleTextLabel = makeLabel(SimulationGroupBox, "PSForceScaleTextLabel", tr("Force Scale:"));
  PSForceScaleLineEdit = makeLineEdit(SimulationGroupBox, "PSForceScaleLineEdit", "5.0");
  PSDampingTextLabel = makeLabel(SimulationGroupBox, "PSDampingTextLabel", tr("Damping:"));
  PSDampingLineEdit = makeLineEdit(SimulationGroupBox, "PSDampingLineEdit", "0.9");
  PSRepelPushButton = makeButton(SimulationGroupBox, "PSRepelPushButton", tr("Repel"));
  {
    QGridLayout* i = gridIn(InitializationGroupBox, 4);
    i->setVerticalSpacing(2);
    i->addWidget(PSTargetSizeTextLabel, 0, 0);
    i->addWidget(PSTargetSizeSpinBox, 0, 1);
    i->addWidget(PSVariationInfluenceTextLabel, 1, 0);
    i->addWidget(PSVariationInfluenceSlider, 1, 1);
    // Both labels share one cell on purpose: aligned to opposite sides, they sit under the two
    // ends of the slider, which fills the same column in the row above.
    i->addWidget(NoVariationInfluenceTextLabel, 2, 1, Qt::AlignLeft);
    i->addWidget(FullVariationInfluenceTextLabel, 2, 1, Qt::AlignRight);
    // Row 3 is empty and takes the spare height, so the button stays at the bottom when the
    // simulation half beside it is taller.
    i->setRowStretch(3, 1);
    i->addWidget(PSInitPushButton, 4, 0, 1, 2);
    QGridLayout* s = gridIn(SimulationGroupBox, 4);
    s->setVerticalSpacing(2);
    s->addWidget(PSNumberOfNeighborsTextLabel, 0, 0);
    s->addWidget(PSNumberOfNeighborsSpinBox, 0, 1);
    s->addWidget(PSNumberOfIterationsTextLabel, 1, 0);
    s->addWidget(PSNumberOfIterationsSpinBox, 1, 1);
    s->addWidget(PSForceScaleTextLabel, 2, 0);
    s->addWidget(PSForceScaleLineEdit, 2, 1);
    s->addWidget(PSDampingTextLabel, 3, 0);
    s->addWidget(PSDampingLineEdit, 3, 1);
    s->addWidget(PSRepelPushButton, 4, 1, Qt::AlignRight);
    // Two halves side by side leave little room: inputs take only what they need.
    for (QWidget* input : std::initializer_list<QWidget*>{PSTargetSizeSpinBox, PSNumberOfNeighborsSpinBox,
                                                          PSNumberOfIterationsSpinBox})
      input->setMaximumWidth(input->sizeHint().width());
    // The line edits borrow the spin box's limit so that the inputs of this half end at the same
    // place. The loop above must run first: until then the maximum width is Qt's huge default and
    // would limit nothing. The limit itself comes from a size hint that depends on the number
    // range, so the range has to be set before that as well.
    PSForceScaleLineEdit->setMaximumWidth(PSNumberOfIterationsSpinBox->maximumWidth());
    PSDampingLineEdit->setMaximumWidth(PSNumberOfIterationsSpinBox->maximumWidth());
    QHBoxLayout* h = new QHBoxLayout(SurfaceGeneratorGroupBox);
    h->setContentsMargins(4, 2, 4, 4);
    h->setSpacing(4);
    // Equal stretch factors divide the spare width evenly between the two halves.
    h->addWidget(InitializationGroupBox, 1);
    h->addWidget(SimulationGroupBox, 1);
  }
  tab4Layout->addWidget(SurfaceGeneratorGroupBox);

  MLSGroupBox = makeGroup(tab_4, "MLSGroupBox", tr("Moving Least Squares"));
  GroupBox29 = makeGroup(MLSGroupBox, "GroupBox29", tr("Local Reference Domain"));
  MLSNumberOfNeighborsTextLabel = makeLabel(GroupBox29, "MLSNumberOfNeighborsTextLabel", tr("Number of Neighbors:"));
  // Counts below 15 cannot be entered here, unlike the other neighbour boxes, which start at 1 or
  // 3.
  MLSnofNeighboursSpinBox = makeSpinBox(GroupBox29, "MLSnofNeighboursSpinBox", 15, 999999, 40);
  MLSRecalculateNormalsCheckBox =
      makeCheckBox(GroupBox29, "MLSRecalculateNormalsCheckBox", tr("Recalculate Normals"), true);
  MLSApproximationCheckBox = makeCheckBox(GroupBox29, "MLSApproximationCheckBox", tr("Approximation"), false);
  GroupBox31 = makeGroup(MLSGroupBox, "GroupBox31", tr("Projection"));
  MLSPolynomialFilterComboBox = makeComboBox(GroupBox31, "MLSPolynomialFilterComboBox",
                                             {tr("3rd Degree Polynomial"), tr("4th Degree Polynomial")}, 0, false);
  MLSAdjustNormalsCheckBox = makeCheckBox(GroupBox31, "MLSAdjustNormalsCheckBox", tr("Adjust Normals"), true);
  MLSProjectionPushButton = makeButton(GroupBox31, "MLSProjectionPushButton", tr("Projection"));
  {
    QGridLayout* l = gridIn(GroupBox29, 4);
    l->setVerticalSpacing(2);
    l->addWidget(MLSNumberOfNeighborsTextLabel, 0, 0);
    l->addWidget(MLSnofNeighboursSpinBox, 0, 1);
    // Capped at its preferred width, which already allows for the six digits of the maximum, so
    // that the label beside it is not squeezed.
    MLSnofNeighboursSpinBox->setMaximumWidth(MLSnofNeighboursSpinBox->sizeHint().width());
    l->addWidget(MLSRecalculateNormalsCheckBox, 1, 0, 1, 2);
    l->addWidget(MLSApproximationCheckBox, 2, 0, 1, 2);
    QGridLayout* p = gridIn(GroupBox31, 4);
    p->setVerticalSpacing(2);
    p->addWidget(MLSPolynomialFilterComboBox, 0, 0, 1, 2);
    p->addWidget(MLSAdjustNormalsCheckBox, 1, 0);
    p->addWidget(MLSProjectionPushButton, 2, 1, Qt::AlignRight);
    QHBoxLayout* h = new QHBoxLayout(MLSGroupBox);
    h->setContentsMargins(4, 2, 4, 4);
    h->setSpacing(4);
    // The two nested groups split the spare width evenly, as in the particle group above.
    h->addWidget(GroupBox29, 1);
    h->addWidget(GroupBox31, 1);
  }
  tab4Layout->addWidget(MLSGroupBox);
  tab4Layout->addStretch(1);
  VoxmendTabWidget->addTab(tab_4, tr("Surface Reconstruction"));
}

// Page "Extras": point files, statistics, mesh.
void Voxmend_DialogBase::buildExtrasPage() {
  tab_5 = new QWidget(VoxmendTabWidget);
  tab_5->setObjectName("tab_5");
  QVBoxLayout* tab5Layout = pageLayout(tab_5);

  PwNGroupBox = makeGroup(tab_5, "PwNGroupBox", tr("Points with Normals"));
  NameTextLabel = makeLabel(PwNGroupBox, "NameTextLabel", tr("Name:"));
  ObjectNameLineEdit = makeLineEdit(PwNGroupBox, "ObjectNameLineEdit", "Object");
  ReadPWNPushButton = makeButton(PwNGroupBox, "ReadPWNPushButton", tr("Read PwN File"));
  WritePWNPushButton = makeButton(PwNGroupBox, "WritePWNPushButton", tr("Write PwN File"));
  {
    QGridLayout* g = gridIn(PwNGroupBox);
    g->addWidget(NameTextLabel, 0, 0);
    g->addWidget(ObjectNameLineEdit, 0, 1);
    g->addWidget(ReadPWNPushButton, 0, 2);
    // Writing stands under reading in the same column, so both buttons get the same width; the
    // name field in column 1 takes the rest.
    g->addWidget(WritePWNPushButton, 1, 2);
    g->setColumnStretch(1, 1);
  }
  tab5Layout->addWidget(PwNGroupBox);

  MeshGroupBox = makeGroup(tab_5, "MeshGroupBox", tr("Mesh Generator (Marching Cubes)"));
  GenerateMeshPushButton = makeButton(MeshGroupBox, "GenerateMeshPushButton", tr("Generate Mesh"));
  GenerateMeshPushButton->setWhatsThis(QString());
  {
    QGridLayout* g = gridIn(MeshGroupBox);
    // The empty first column stretches and pushes the single button to the right edge.
    g->setColumnStretch(0, 1);
    g->addWidget(GenerateMeshPushButton, 0, 1);
  }
  tab5Layout->addWidget(MeshGroupBox);
  tab5Layout->addStretch(1);
  VoxmendTabWidget->addTab(tab_5, tr("Extras"));
}

// The slice view beside the tabs.
void Voxmend_DialogBase::buildSliceView() {
  // The parent is the dialog, not a page, so the slice view stays visible whichever tab is in
  // front.
  DistanceFieldGroupBox = makeGroup(this, "DistanceFieldGroupBox", tr("Distance Field"));
  DistanceFieldGroupBox->setGeometry(5, 15, 290, 425);
  DistanceFieldPixmapLabel = makeLabel(DistanceFieldGroupBox, "DistanceFieldPixmapLabel", QString());
  // The group is 290 pixels wide and its layout keeps margins of 9 on each side, leaving 272: the
  // 270 of the label just fit. Widening the picture means widening the group and moving the tab
  // widget too.
  DistanceFieldPixmapLabel->setFixedSize(270, 270);
  DistanceFieldPixmapLabel->setFrameShape(QFrame::NoFrame);
  // A pixmap of any size is stretched to the label, so the start picture of 250 pixels fills 270,
  // and a slice of another resolution can be shown without resizing it first.
  DistanceFieldPixmapLabel->setScaledContents(true);
  DistanceFieldPixmapLabel->setPixmap(initialPicture());
  // The range of 0..128 fits the resolution selected at the start, 128x128x128. Nothing in this
  // class adapts it when another resolution is chosen; that is left to an override.
  DistanceFieldSlider =
      makeSlider(DistanceFieldGroupBox, "DistanceFieldSlider", 0, 128, 10, 10, 0, QSlider::TicksBothSides, 0);
  // Just one of the three starts checked. As the buttons do not exclude each other, this start
  // state has to be right by itself.
  YZPlaneRadioButton = makeRadioButton(DistanceFieldGroupBox, "YZPlaneRadioButton", tr("YZ Plane"), true);
  XYPlaneRadioButton = makeRadioButton(DistanceFieldGroupBox, "XYPlaneRadioButton", tr("XY Plane"), false);
  XZPlaneRadioButton = makeRadioButton(DistanceFieldGroupBox, "XZPlaneRadioButton", tr("XZ Plane"), false);
  DisableHoleMarkerCheckBox =
      makeCheckBox(DistanceFieldGroupBox, "DisableHoleMarkerCheckBox", tr("Disable Hole Marker"), false);
  {
    QVBoxLayout* v = new QVBoxLayout(DistanceFieldGroupBox);
    v->setContentsMargins(9, 6, 9, 8);
    v->setSpacing(8);
    v->addWidget(DistanceFieldPixmapLabel, 0, Qt::AlignHCenter);
    v->addWidget(DistanceFieldSlider);
    QHBoxLayout* planes = new QHBoxLayout;
    planes->addWidget(YZPlaneRadioButton);
    planes->addWidget(XYPlaneRadioButton);
    planes->addWidget(XZPlaneRadioButton);
    v->addLayout(planes);
    v->addWidget(DisableHoleMarkerCheckBox);
    v->addStretch(1);
  }
}

// Signals and slots. The slots are virtual, so the controller's overrides run.
void Voxmend_DialogBase::connectSlots() {
  // valueChanged also fires when code moves the slider, so an override that calls setValue() on it
  // runs this slot again if the value really changes.
  connect(DistanceFieldSlider, &QSlider::valueChanged, this, &Voxmend_DialogBase::handle_SliderValueChanged);
  // clicked comes from the user and not from setChecked(), so a plane slot can switch the other
  // buttons without starting their slots. The signal's checked argument is dropped, since Qt
  // allows a slot to take fewer arguments than the signal sends.
  connect(YZPlaneRadioButton, &QRadioButton::clicked, this, &Voxmend_DialogBase::handle_YZPlane);
  connect(XYPlaneRadioButton, &QRadioButton::clicked, this, &Voxmend_DialogBase::handle_XYPlane);
  connect(XZPlaneRadioButton, &QRadioButton::clicked, this, &Voxmend_DialogBase::handle_XZPlane);
  connect(FlipAllNormalsPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_FlipAllNormals);
  connect(GenerateSurfacePushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_GenerateSurfelSurface);
  connect(PSInitPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_InitParticleSimulation);
  connect(PSRepelPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_Repel);
  connect(FindBoundariesPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_FindBoundaryNodes);
  connect(ExpandOcTreePushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_ExpandOctree);
  connect(FillHolesPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_FillHoles);
  connect(Smoothing_PushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_Smoother);
  connect(ClearBoundaryNodesPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_ClearBoundaryNodes);
  connect(SmoothNormalsPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_SmoothNormals);
  connect(CenterOfMassPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_CenterOfMass);
  connect(CenterOfMassRemovePushButton, &QPushButton::clicked, this,
          &Voxmend_DialogBase::handle_CenterOfMassRemoveSelected);
  connect(ClassifyPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_ClassifyBadNormals);
  connect(MLSProjectionPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_MLS);
  // textActivated fires when the user picks an entry, even the current one, and not when code sets
  // the index. The slot receives the visible text, which went through tr(), so a comparison
  // against it must use the translated label. The same holds for the other three combo boxes
  // connected below.
  connect(CalculationMethodComboBox, &QComboBox::textActivated, this, &Voxmend_DialogBase::handle_CalculationMethod);
  connect(CalculateGridPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_CalculateGrid);
  connect(FilterComboBox, &QComboBox::textActivated, this, &Voxmend_DialogBase::handle_FilterChanged);
  connect(ClearGridPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_ClearGrid);
  // sliderMoved fires while the user drags and not on setValue(), whereas textChanged on the next
  // line also fires when code sets the text. An override can therefore write the dragged value to
  // the line edit, and the line edit's slot can set the slider, without the two calling each other
  // for ever. Steps made with the keys do not emit sliderMoved.
  connect(ToleranceValueSlider, &QSlider::sliderMoved, this, &Voxmend_DialogBase::handle_ToleranceValueSliderChanged);
  connect(ToleranceValueLineEdit, &QLineEdit::textChanged, this,
          &Voxmend_DialogBase::handle_ToleranceValueLineEditChanged);
  connect(ResolutionComboBox, &QComboBox::textActivated, this, &Voxmend_DialogBase::handle_ResolutionChanged);
  connect(MLSPolynomialFilterComboBox, &QComboBox::textActivated, this, &Voxmend_DialogBase::handle_PolynomialChanged);
  connect(RemoveClassifiedPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_RemoveBadNormals);
  connect(RemoveCorruptSurfelsPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_RemoveCorruptSurfels);
  connect(BilateralSmoothingPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_BilateralSmoothing);
  connect(WritePWNPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_WriteFile);
  connect(GenerateMeshPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_GenerateMesh);
  connect(ReadPWNPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_ReadFile);
  connect(FlipSelectedNormalsPushButton, &QPushButton::clicked, this, &Voxmend_DialogBase::handle_FlipSelectedNormals);
  connect(DisableHoleMarkerCheckBox, &QCheckBox::clicked, this, &Voxmend_DialogBase::handle_DisableHoleMarker);
}

// Keyboard focus from widget to widget, across the pages.
void Voxmend_DialogBase::setFocusOrder() {
  // Holds copies of the member pointers, so the builders must have run. Widgets missing from the
  // lists, such as RemoveCorruptSurfelsPushButton, are not taken out of the Tab chain; they stay
  // where Qt's creation order and the moves below leave them.
  QWidget* focusOrder[] = {DistanceFieldSlider, YZPlaneRadioButton, XYPlaneRadioButton, XZPlaneRadioButton,
                           VoxmendTabWidget, SpatialSigmaLineEdit, InfluenceSigmaLineEdit,
                           BilateralSmoothingPushButton, SmoothNormalsPushButton, CoMToleranceLineEdit,
                           CenterOfMassPushButton, CenterOfMassRemovePushButton, AdditionalStartingSurfelsCheckBox,
                           NumberOfPlanesSpinBox, ToleranceValueLineEdit, ToleranceValueSlider,
                           FlipAllNormalsPushButton, ClassifyPushButton, RemoveClassifiedPushButton,
                           CalculationMethodComboBox, ResolutionComboBox, ClearGridPushButton,
                           CalculateGridPushButton, FilterComboBox};
  QWidget* previous = nullptr;
  for (QWidget* w : focusOrder) {
    // setTabOrder() puts its second widget right behind the first, so the pairs have to be linked
    // from front to back. The first widget has nothing before it and is skipped.
    if (previous) setTabOrder(previous, w);
    previous = w;
  }
  // Here previous is still the filter combo box, so the cells follow it in index order: along the
  // rows of one block, then on to the next.
  for (QLineEdit* cell : FilterLineEdits) {
    setTabOrder(previous, cell);
    previous = cell;
  }
  // A second list is needed because the cells come from an array and stand in the middle of the
  // chain. It carries on from the last cell, and a widget added to either list takes its place by
  // position alone.
  QWidget* focusOrderAfterCells[] = {SmoothingInfluenceLineEdit, Smoothing_PushButton, FindBoundariesPushButton,
                                     ExpandOcTreePushButton, ClearBoundaryNodesPushButton, FillHolesPushButton,
                                     IsoValueLineEdit, GenerateSurfacePushButton, PSTargetSizeSpinBox,
                                     PSVariationInfluenceSlider, PSInitPushButton, PSNumberOfNeighborsSpinBox,
                                     PSNumberOfIterationsSpinBox, PSForceScaleLineEdit, PSDampingLineEdit,
                                     PSRepelPushButton, MLSnofNeighboursSpinBox, MLSRecalculateNormalsCheckBox,
                                     MLSApproximationCheckBox, MLSPolynomialFilterComboBox, MLSAdjustNormalsCheckBox,
                                     MLSProjectionPushButton};
  for (QWidget* w : focusOrderAfterCells) {
    setTabOrder(previous, w);
    previous = w;
  }
}

// Nothing is deleted by hand: each widget has a parent that leads up to the dialog, and QObject
// destroys children with their parent.
Voxmend_DialogBase::~Voxmend_DialogBase() = default;

// These default bodies let the base dialog be shown and clicked without a derived class, and the
// message names the slot that was reached. An override should replace the body and not call it, or
// the warning appears beside the real work.
void Voxmend_DialogBase::handle_BilateralSmoothing() { qWarning("Voxmend_DialogBase::handle_BilateralSmoothing(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CalculateGrid() { qWarning("Voxmend_DialogBase::handle_CalculateGrid(): Not implemented yet!"); }
// The parameter stays unnamed because the body does not use it; an override must repeat the exact
// type, or it would declare a new function and the connection would go on reaching this one.
void Voxmend_DialogBase::handle_CalculationMethod(const QString&) { qWarning("Voxmend_DialogBase::handle_CalculationMethod(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CenterOfMass() { qWarning("Voxmend_DialogBase::handle_CenterOfMass(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_CenterOfMassRemoveSelected() { qWarning("Voxmend_DialogBase::handle_CenterOfMassRemoveSelected(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ClassifyBadNormals() { qWarning("Voxmend_DialogBase::handle_ClassifyBadNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ClearBoundaryNodes() { qWarning("Voxmend_DialogBase::handle_ClearBoundaryNodes(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ClearGrid() { qWarning("Voxmend_DialogBase::handle_ClearGrid(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_DisableHoleMarker() { qWarning("Voxmend_DialogBase::handle_DisableHoleMarker(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ExpandOctree() { qWarning("Voxmend_DialogBase::handle_ExpandOctree(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FillHoles() { qWarning("Voxmend_DialogBase::handle_FillHoles(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FilterChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_FilterChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FindBoundaryNodes() { qWarning("Voxmend_DialogBase::handle_FindBoundaryNodes(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FlipAllNormals() { qWarning("Voxmend_DialogBase::handle_FlipAllNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_FlipSelectedNormals() { qWarning("Voxmend_DialogBase::handle_FlipSelectedNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_GenerateMesh() { qWarning("Voxmend_DialogBase::handle_GenerateMesh(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_GenerateSurfelSurface() { qWarning("Voxmend_DialogBase::handle_GenerateSurfelSurface(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_InitParticleSimulation() { qWarning("Voxmend_DialogBase::handle_InitParticleSimulation(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_LoadGrid() { qWarning("Voxmend_DialogBase::handle_LoadGrid(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_MLS() { qWarning("Voxmend_DialogBase::handle_MLS(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_PolynomialChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_PolynomialChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ReadFile() { qWarning("Voxmend_DialogBase::handle_ReadFile(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_RemoveBadNormals() { qWarning("Voxmend_DialogBase::handle_RemoveBadNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_RemoveCorruptSurfels() { qWarning("Voxmend_DialogBase::handle_RemoveCorruptSurfels(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_Repel() { qWarning("Voxmend_DialogBase::handle_Repel(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ResolutionChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_ResolutionChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_SaveGrid() { qWarning("Voxmend_DialogBase::handle_SaveGrid(): Not implemented yet!"); }
// The slice slider reaches this slot at each change of value, so during a drag the warning is
// logged again and again, and an override should be quick enough to keep up.
void Voxmend_DialogBase::handle_SliderValueChanged(int) { qWarning("Voxmend_DialogBase::handle_SliderValueChanged(int): Not implemented yet!"); }
void Voxmend_DialogBase::handle_SmoothNormals() { qWarning("Voxmend_DialogBase::handle_SmoothNormals(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_Smoother() { qWarning("Voxmend_DialogBase::handle_Smoother(): Not implemented yet!"); }
// Runs for each keystroke, so an override sees half-typed texts such as "1." and the empty text,
// and has to accept that they may not parse.
void Voxmend_DialogBase::handle_ToleranceValueLineEditChanged(const QString&) { qWarning("Voxmend_DialogBase::handle_ToleranceValueLineEditChanged(const QString&): Not implemented yet!"); }
void Voxmend_DialogBase::handle_ToleranceValueSliderChanged(int) { qWarning("Voxmend_DialogBase::handle_ToleranceValueSliderChanged(int): Not implemented yet!"); }
void Voxmend_DialogBase::handle_WriteFile() { qWarning("Voxmend_DialogBase::handle_WriteFile(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_WriteStatistics() { qWarning("Voxmend_DialogBase::handle_WriteStatistics(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_XYPlane() { qWarning("Voxmend_DialogBase::handle_XYPlane(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_XZPlane() { qWarning("Voxmend_DialogBase::handle_XZPlane(): Not implemented yet!"); }
void Voxmend_DialogBase::handle_YZPlane() { qWarning("Voxmend_DialogBase::handle_YZPlane(): Not implemented yet!"); }
