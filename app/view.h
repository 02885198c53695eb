#pragma once
// The 3D view: every visible scene object as lit discs facing their normals
// (ellipses where surfels carry tangent axes), every visible mesh shaded with
// its back faces in another colour. Drawn with OpenGL 2.1 shaders so that it
// runs on software renderers as well.
//
// Mouse: left drag orbits about the target, right or middle drag pans, the
// wheel zooms, a double click centres on the surface point under the cursor.

#include <QColor>
#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QQuaternion>
#include <QVector3D>

#include <map>
#include <memory>

class Document;
class Object;

class ViewWidget : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT
public:
  explicit ViewWidget(Document* document, QWidget* parent = nullptr);
  ~ViewWidget() override;

  // Whether this platform makes OpenGL contexts at all (the offscreen
  // platform does not, and a shown GL widget would crash its flush).
  static bool openGLAvailable();

  static QColor background() { return QColor(40, 44, 52); }
  static QColor markedColour() { return QColor(255, 40, 200); }
  static QColor backFaceColour() { return QColor(220, 90, 60); }
  static QColor filledColour() { return QColor(110, 220, 140); }

  // Above this many surfels in view the clouds are drawn as plain points.
  static constexpr long long pointsAbove = 3000000;

  void setWireframe(bool on);
  bool wireframe() const { return wire; }
  // Points instead of discs whatever the count.
  void setPointsOnly(bool on);
  bool pointsOnly() const { return forcePoints; }

  // Target and distance so that every visible object fits.
  void fitView();
  // Centres on the nearest drawn point within a few pixels of pos; false when
  // nothing is drawn there.
  bool centreAt(const QPoint& pos);
  // Orbit by a mouse move in pixels, as a left drag does.
  void orbit(const QPoint& delta);

  QVector3D target() const { return centre; }
  float distance() const { return dist; }
  QMatrix4x4 viewMatrix() const;
  QMatrix4x4 projectionMatrix() const;
  // Widget pixel of a world point; false behind the camera.
  bool project(const QVector3D& world, QPointF& pixel) const;

  double lastFrameMilliseconds() const { return frameMs; }
  long long framesDrawn() const { return frames; }
  QString rendererName() const { return renderer; }

  // Makes the next frame rebuild the surfel buffers from the scene.
  void sceneChanged();

signals:
  void frameDrawn(double milliseconds);

protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  struct Buffer {
    QOpenGLBuffer vertices{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indices{QOpenGLBuffer::IndexBuffer};
    int count = 0;  // surfels, or indices of a mesh
    QVector3D lo, hi;
  };

  void rebuildClouds();
  void syncMeshes();
  bool bounds(QVector3D& lo, QVector3D& hi) const;
  void drawClouds(const QMatrix4x4& view, const QMatrix4x4& projection);
  void drawMeshes(const QMatrix4x4& view, const QMatrix4x4& projection);
  float sceneRadius() const;

  Document* document;
  QOpenGLShaderProgram splatProgram, pointProgram, meshProgram;
  std::map<const Object*, std::unique_ptr<Buffer>> clouds;
  std::map<quint64, std::unique_ptr<Buffer>> meshes;
  bool cloudsDirty = true;
  bool ready = false;
  bool wire = false;
  bool forcePoints = false;
  float maxPointSize = 64.0f;
  void (*polygonMode)(unsigned, unsigned) = nullptr;

  QVector3D centre;
  float dist = 4.0f;
  QQuaternion rotation;
  QPoint lastMouse;

  double frameMs = 0.0;
  long long frames = 0;
  QString renderer;
};
