/*
 * Draws the scene's surfel clouds and the document's meshes with OpenGL and turns mouse and key
 * input into camera moves. Scene signals mark the cloud buffers stale; the next paint rebuilds
 * them, uploads meshes with new ids, then derives the matrices and draws meshes before clouds. The
 * camera is a target point, a distance and a rotation, and drawing and picking share the same view
 * and projection matrices. Vertex data stays relative to its origin, which is added as a
 * translation when drawing. Buffers may be touched only while the widget's context is current.
 */
#include "app/view.h"

#include "app/document.h"
#include "host/scene.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <dlfcn.h>
#include <link.h>
#include <cstring>
#endif

namespace {

#ifdef __SANITIZE_ADDRESS__
// The GL driver is unloaded when the display closes, before the leak check
// runs; its own leaks would then come from an unknown module that no
// suppression can name. Keep it loaded in sanitizer builds.
void pinDriver() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        // RTLD_NOLOAD finds the driver only if it is already in memory, and RTLD_NODELETE then
        // keeps it mapped after later closes.
        if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so")) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}
#endif

// Desktop enums that the ES-level function table does not name.
constexpr GLenum VertexProgramPointSize = 0x8642;
constexpr GLenum PointSprite = 0x8861;
constexpr GLenum PointSizeRange = 0x0B12;
constexpr GLenum Line = 0x1B01;
constexpr GLenum Fill = 0x1B02;
// Vertical angle in degrees. The projection, the fit distance and the panning speed all derive
// from it and must agree.
constexpr float FieldOfView = 40.0f;

// One vertex per surfel: the disc or ellipse is cut out of a point sprite by
// intersecting each pixel's ray with the surfel's plane, so a surfel costs 40
// bytes instead of four corners.
struct SplatVertex {
  // Relative to the object's origin. The lengths of u and v are the two radii, and their cross
  // product points to the front side.
  float centre[3];
  float u[3];
  float v[3];
  unsigned char colour[4];
};

struct MeshVertex {
  float position[3];
  float normal[3];
  float filled;
};

// The inputs of both programs that draw the splat buffer, at the locations
// splatAttributes gives them.
const char* splatVertexInputs = R"(#version 120
attribute vec3 centre;
attribute vec3 axisU;
attribute vec3 axisV;
attribute vec4 colour;
uniform mat4 modelView;
uniform mat4 projection;
)";
// The order fixes locations 0 to 3, which drawClouds uses as plain numbers when it binds the
// vertex layout.
const std::vector<const char*> splatAttributes = {"centre", "axisU", "axisV", "colour"};

// Has no #version line because splatVertexInputs is put in front of it. The point is sized to the
// larger radius projected to pixels, plus 2 for the edge. With radius 0.01 at depth 1,
// projection[1][1] of 2.747 (40 degrees) and a viewport 800 high, that is 2 * 0.01 * 2.747 * 0.5 *
// 800 + 2, about 24 pixels.
const char* splatVertexShader = R"(uniform float viewportHeight;
uniform float maxSize;
varying vec3 vCentre;
varying vec3 vU;
varying vec3 vV;
varying vec4 vColour;
void main() {
  vec4 c = modelView * vec4(centre, 1.0);
  vCentre = c.xyz;
  vU = mat3(modelView) * axisU;
  vV = mat3(modelView) * axisV;
  vColour = colour;
  gl_Position = projection * c;
  float r = max(length(vU), length(vV));
  float size = 2.0 * r * projection[1][1] * 0.5 * viewportHeight / max(-c.z, 1e-6) + 2.0;
  gl_PointSize = clamp(size, 1.0, maxSize);
}
)";

// Works in eye space, where the eye is the origin, so the hit point is simply ray * t. Dividing
// the dot products by the squared axis lengths gives coordinates that reach 1 at the rim, so a * a
// + b * b > 1 lies outside the ellipse. The depth is written from the hit point; the sprite's own
// depth is constant and would make crossing discs overlap wrongly.
const char* splatFragmentShader = R"(#version 120
uniform mat4 projection;
uniform vec2 viewport;
uniform vec3 backColour;
varying vec3 vCentre;
varying vec3 vU;
varying vec3 vV;
varying vec4 vColour;
void main() {
  vec3 n = cross(vU, vV);
  float len = length(n);
  vec3 base = vColour.rgb;
  if (len <= 0.0) discard;
  n /= len;
  vec2 ndc = gl_FragCoord.xy / viewport * 2.0 - 1.0;
  vec3 ray = vec3(ndc.x / projection[0][0], ndc.y / projection[1][1], -1.0);
  float denom = dot(ray, n);
  if (abs(denom) < 1e-4) discard;
  float t = dot(vCentre, n) / denom;
  if (t <= 0.0) discard;
  vec3 q = ray * t;
  vec3 d = q - vCentre;
  float a = dot(d, vU) / dot(vU, vU);
  float b = dot(d, vV) / dot(vV, vV);
  if (a * a + b * b > 1.0) discard;
  vec3 toEye = normalize(-q);
  float facing = dot(n, toEye);
  if (facing < 0.0) base = mix(base, backColour, 0.85);
  float light = 0.25 + 0.75 * abs(facing);
  gl_FragColor = vec4(base * light, 1.0);
  vec4 clip = projection * vec4(q, 1.0);
  gl_FragDepth = clamp(clip.z / clip.w * 0.5 + 0.5, 0.0, 1.0);
}
)";

// Plain points: shading per vertex, nothing per pixel but the colour, so a
// software renderer keeps its fast depth path.
const char* pointVertexShader = R"(uniform vec3 backColour;
varying vec4 vColour;
void main() {
  vec4 c = modelView * vec4(centre, 1.0);
  vec3 n = mat3(modelView) * cross(axisU, axisV);
  float len = length(n);
  float facing = len > 0.0 ? dot(n / len, normalize(-c.xyz)) : 1.0;
  vec3 base = facing < 0.0 ? mix(colour.rgb, backColour, 0.85) : colour.rgb;
  vColour = vec4(base * (0.25 + 0.75 * abs(facing)), 1.0);
  gl_Position = projection * c;
  gl_PointSize = 2.0;
}
)";

const char* pointFragmentShader = R"(#version 120
varying vec4 vColour;
void main() { gl_FragColor = vColour; }
)";

const char* meshVertexShader = R"(#version 120
attribute vec3 position;
attribute vec3 normal;
attribute float filled;
uniform mat4 modelView;
uniform mat4 projection;
varying vec3 vNormal;
varying vec3 vPosition;
varying float vFilled;
void main() {
  vec4 p = modelView * vec4(position, 1.0);
  vPosition = p.xyz;
  vNormal = mat3(modelView) * normal;
  vFilled = filled;
  gl_Position = projection * p;
}
)";

// The side comes from gl_FrontFacing, that is from the triangle's winding, and the normal only
// sets the brightness. With lines above 0.5 the same program draws the dark outline of the
// wireframe pass.
const char* meshFragmentShader = R"(#version 120
uniform vec3 frontColour;
uniform vec3 backColour;
uniform vec3 filledColour;
uniform float lines;
varying vec3 vNormal;
varying vec3 vPosition;
varying float vFilled;
void main() {
  if (lines > 0.5) {
    gl_FragColor = vec4(0.1, 0.1, 0.12, 1.0);
    return;
  }
  vec3 n = length(vNormal) > 0.0 ? normalize(vNormal) : vec3(0.0, 0.0, 1.0);
  vec3 toEye = normalize(-vPosition);
  vec3 base = gl_FrontFacing ? mix(frontColour, filledColour, clamp(vFilled, 0.0, 1.0) * 0.6) : backColour;
  float light = 0.25 + 0.75 * abs(dot(n, toEye));
  gl_FragColor = vec4(base * light, 1.0);
}
)";

// Compiles and links; the attributes take locations 0, 1, ... in order.
bool buildProgram(QOpenGLShaderProgram& program, const QByteArray& vertex, const char* fragment,
                  const std::vector<const char*>& attributes) {
  const bool compiled = program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertex) &&
                        program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment);
  // Locations take effect at link time, so they are bound before link() is called.
  for (size_t i = 0; i < attributes.size(); ++i) program.bindAttributeLocation(attributes[i], static_cast<int>(i));
  return compiled && program.link();
}

// Replaces the buffer's contents, creating it on first use.
template <typename T>
void upload(QOpenGLBuffer& buffer, const std::vector<T>& data) {
  if (!buffer.isCreated()) buffer.create();
  buffer.bind();
  // The size is in bytes, and an empty vector gives an empty buffer.
  buffer.allocate(data.data(), static_cast<int>(data.size() * sizeof(T)));
  buffer.release();
}

QVector3D toQt(const Vector3D& v) { return QVector3D(v.x, v.y, v.z); }

// Any unit vector perpendicular to n.
Vector3D perpendicular(const Vector3D& n) {
  // Crossing with an axis nearly parallel to n would give a tiny, inexact vector, so y replaces x
  // once |n.x| reaches 0.9. For n = (1, 0, 0) the result is (0, 0, 1).
  const Vector3D a = std::fabs(n.x) < 0.9f ? Vector3D(1, 0, 0) : Vector3D(0, 1, 0);
  Vector3D t = Vector3D::crossProduct(n, a);
  const float len = t.getLength();
  return len > 0.0f ? t / len : Vector3D(1, 0, 0);
}

void grow(QVector3D& lo, QVector3D& hi, const QVector3D& p, bool& any) {
  // The first point sets both corners, since a box that started at zero would wrongly include the
  // origin.
  if (!any) {
    lo = hi = p;
    any = true;
    return;
  }
  lo = QVector3D(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()), std::min(lo.z(), p.z()));
  hi = QVector3D(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()), std::max(hi.z(), p.z()));
}

QVector3D offsetOf(const std::array<double, 3>& o) {
  return QVector3D(static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2]));
}
QVector3D meshOffset(const TriangleMesh& m) { return offsetOf(m.origin); }

}  // namespace

bool ViewWidget::openGLAvailable() {
  static const bool available = [] {
    // The probe runs once per process and its answer is kept for later calls.
    QOpenGLContext probe;
    return probe.create();
  }();
  return available;
}

ViewWidget::ViewWidget(Document* doc, QWidget* parent) : QOpenGLWidget(parent), document(doc) {
  QSurfaceFormat f = format();
  f.setDepthBufferSize(24);
  // The format has to be set before the widget's context is created, or the depth size is not
  // applied.
  setFormat(f);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(200, 200);
  // A little from above and the side, so that a first look shows depth.
  rotation = QQuaternion::fromAxisAndAngle(1, 0, 0, 25.0f) * QQuaternion::fromAxisAndAngle(0, 1, 0, -30.0f);
  Scene* scene = Scene::getInstance();
  // These three signals can change surfel data and so mark the cloud buffers stale. The
  // connections below them only repaint; new meshes are picked up by id during the paint.
  connect(scene, &Scene::objectAdded, this, &ViewWidget::sceneChanged);
  connect(scene, &Scene::objectRemoved, this, &ViewWidget::sceneChanged);
  connect(scene, &Scene::objectModified, this, &ViewWidget::sceneChanged);
  connect(scene, &Scene::renderFrame, this, qOverload<>(&QWidget::update));
  connect(scene, &Scene::activeObjectChanged, this, qOverload<>(&QWidget::update));
  connect(document, &Document::meshesChanged, this, qOverload<>(&QWidget::update));
  connect(document, &Document::displayChanged, this, qOverload<>(&QWidget::update));
}

ViewWidget::~ViewWidget() {
  // The buffers free their GL objects when destroyed, which needs this widget's context to be
  // current.
  makeCurrent();
  clouds.clear();
  meshes.clear();
  doneCurrent();
}

void ViewWidget::sceneChanged() {
  cloudsDirty = true;
  update();
}

void ViewWidget::setWireframe(bool on) {
  wire = on;
  update();
}

void ViewWidget::setPointsOnly(bool on) {
  forcePoints = on;
  update();
}

void ViewWidget::initializeGL() {
  initializeOpenGLFunctions();
#ifdef __SANITIZE_ADDRESS__
  pinDriver();
#endif
  renderer = QString("%1 (%2)").arg(reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                                    reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  std::fprintf(stderr, "view: OpenGL renderer %s\n", qPrintable(renderer));
  // Looked up by hand because the ES-level functions lack it. When the lookup gives null,
  // drawMeshes leaves out the wireframe.
  polygonMode = reinterpret_cast<void (*)(unsigned, unsigned)>(context()->getProcAddress("glPolygonMode"));
  // Starting values that stay in force if the query writes nothing.
  GLfloat range[2] = {1.0f, 64.0f};
  glGetFloatv(PointSizeRange, range);
  maxPointSize = std::max(1.0f, range[1]);

  const bool ok =
      buildProgram(splatProgram, QByteArray(splatVertexInputs) + splatVertexShader, splatFragmentShader, splatAttributes) &&
      buildProgram(pointProgram, QByteArray(splatVertexInputs) + pointVertexShader, pointFragmentShader, splatAttributes);
  const bool meshOk = buildProgram(meshProgram, meshVertexShader, meshFragmentShader, {"position", "normal", "filled"});
  ready = ok && meshOk;
  if (!ready)
    std::fprintf(stderr, "view: shaders failed: %s %s\n", qPrintable(splatProgram.log()), qPrintable(meshProgram.log()));
  cloudsDirty = true;
}

// Nothing to do here: paintGL sets the viewport for each frame, and projectionMatrix reads the
// current width and height.
void ViewWidget::resizeGL(int, int) {}

QMatrix4x4 ViewWidget::viewMatrix() const {
  QMatrix4x4 m;
  // Each call multiplies on the right, so points meet these steps in reverse: the target moves to
  // the origin, the scene turns about it, then it is pushed dist away along -z.
  m.translate(0.0f, 0.0f, -dist);
  m.rotate(rotation);
  m.translate(-centre);
  return m;
}

float ViewWidget::sceneRadius() const {
  QVector3D lo, hi;
  // With nothing visible the radius is 1, so the zoom limits in wheelEvent still have a scale.
  if (!bounds(lo, hi)) return 1.0f;
  return std::max(1e-6f, (hi - lo).length() * 0.5f);
}

QMatrix4x4 ViewWidget::projectionMatrix() const {
  const float aspect = height() > 0 ? static_cast<float>(width()) / static_cast<float>(height()) : 1.0f;
  // Near and far hug the objects, so depth keeps its precision at any scale.
  QVector3D lo, hi;
  // Used only while nothing is visible; otherwise the box below replaces both planes.
  float nearPlane = dist * 0.01f, farPlane = dist * 100.0f;
  if (bounds(lo, hi)) {
    const float r = std::max(1e-6f, (hi - lo).length() * 0.5f);
    const float toCentre = (viewMatrix().map((lo + hi) * 0.5f)).length();
    farPlane = toCentre + r * 1.5f;
    // With r = 1 and the centre 3 away, the planes are 1.5 and 4.5. With the eye inside the
    // objects the difference can be negative, so near is held at one ten-thousandth of far, which
    // perspective needs to be positive.
    nearPlane = std::max(farPlane * 1e-4f, toCentre - r * 1.5f);
  }
  QMatrix4x4 m;
  m.perspective(FieldOfView, aspect, nearPlane, farPlane);
  return m;
}

bool ViewWidget::project(const QVector3D& world, QPointF& pixel) const {
  const QVector4D clip = projectionMatrix() * viewMatrix() * QVector4D(world, 1.0f);
  // A point at or behind the eye has w <= 0, and dividing by it would give a false pixel.
  if (clip.w() <= 0.0f) return false;
  // Clip space has y pointing up while widget pixels count down from the top, hence the
  // subtraction for y. The result is in logical pixels, as mouse positions are.
  pixel = QPointF((clip.x() / clip.w() * 0.5 + 0.5) * width(), (0.5 - clip.y() / clip.w() * 0.5) * height());
  return true;
}

bool ViewWidget::bounds(QVector3D& lo, QVector3D& hi) const {
  bool any = false;
  Scene* scene = Scene::getInstance();
  for (int i = 0; i < scene->getNofObjects(); ++i) {
    const Object* o = scene->getObject(i);
    if (!document->state(o).visible) continue;
    const QVector3D off = offsetOf(document->state(o).origin);
    const auto it = clouds.find(o);
    // The stored box is used only while the buffers are current; a stale or missing one sends the
    // search through the surfels themselves.
    if (it != clouds.end() && !cloudsDirty) {
      if (it->second->count == 0) continue;
      // Cloud boxes are stored without the origin, so it is added here. Mesh boxes further down
      // already contain theirs and must not get it twice.
      grow(lo, hi, it->second->lo + off, any);
      grow(lo, hi, it->second->hi + off, any);
      continue;
    }
    const SurfelCollection* c = o->getSurfelCollection();
    for (int k = 0; k < c->getNofSurfels(); ++k)
      if (isFinite(c->getSurfel(k)->getPosition())) grow(lo, hi, toQt(c->getSurfel(k)->getPosition()) + off, any);
  }
  for (const auto& m : document->meshes()) {
    if (!m->visible || m->mesh.empty()) continue;
    const auto it = meshes.find(m->id);
    if (it != meshes.end()) {
      grow(lo, hi, it->second->lo, any);
      grow(lo, hi, it->second->hi, any);
      continue;
    }
    const QVector3D off = meshOffset(m->mesh);
    for (const Vector3D& v : m->mesh.vertices) grow(lo, hi, toQt(v) + off, any);
  }
  return any;
}

void ViewWidget::fitView() {
  QVector3D lo, hi;
  if (!bounds(lo, hi)) return;
  centre = (lo + hi) * 0.5f;
  const float r = std::max(1e-6f, (hi - lo).length() * 0.5f);
  // The field of view is vertical, so a wide window is limited by its height and the factor stops
  // at 1. A narrow window shrinks the usable angle.
  const float aspect = height() > 0 ? std::min(1.0f, static_cast<float>(width()) / static_cast<float>(height())) : 1.0f;
  const float half = std::atan(std::tan(FieldOfView * 0.5f * 3.14159265f / 180.0f) * aspect);
  // A sphere of radius r just touches the view cone at distance r / sin(half), and 5 percent is
  // added as a margin. For r = 1 in a square window, half is 20 degrees and dist is about 3.07.
  // The rotation is kept.
  dist = r / std::sin(half) * 1.05f;
  update();
}

void ViewWidget::orbit(const QPoint& delta) {
  const float degreesPerPixel = 0.4f;
  const QQuaternion yaw = QQuaternion::fromAxisAndAngle(0, 1, 0, delta.x() * degreesPerPixel);
  const QQuaternion pitch = QQuaternion::fromAxisAndAngle(1, 0, 0, delta.y() * degreesPerPixel);
  // The new turns are multiplied on the left, so they act about the screen's axes however the
  // scene is already turned. A drag of 100 pixels turns it by 40 degrees. Normalizing stops
  // rounding errors from piling up over many small moves.
  rotation = (pitch * yaw * rotation).normalized();
  update();
}

// Moves the target to the surfel or mesh vertex nearest to the eye among those within 6 pixels of
// pos. It tests points, not surfaces, so a click in the middle of a large triangle can find
// nothing; the view then stays as it was and the answer is false.
bool ViewWidget::centreAt(const QPoint& pos) {
  const QMatrix4x4 mvp = projectionMatrix() * viewMatrix();
  const QMatrix4x4 view = viewMatrix();
  const double reach = 6.0;
  bool found = false;
  float bestDepth = 0.0f;
  QVector3D best;
  auto consider = [&](const QVector3D& p) {
    const QVector4D clip = mvp * QVector4D(p, 1.0f);
    if (clip.w() <= 0.0f) return;
    const double x = (clip.x() / clip.w() * 0.5 + 0.5) * width(), y = (0.5 - clip.y() / clip.w() * 0.5) * height();
    if (std::hypot(x - pos.x(), y - pos.y()) > reach) return;
    // The camera looks along -z, so the sign is turned to make smaller values nearer.
    const float depth = -view.map(p).z();
    if (!found || depth < bestDepth) {
      found = true;
      bestDepth = depth;
      best = p;
    }
  };
  Scene* scene = Scene::getInstance();
  for (int i = 0; i < scene->getNofObjects(); ++i) {
    Object* o = scene->getObject(i);
    if (!document->state(o).visible) continue;
    const QVector3D off = offsetOf(document->state(o).origin);
    const SurfelCollection* c = o->getSurfelCollection();
    for (int k = 0; k < c->getNofSurfels(); ++k)
      if (isFinite(c->getSurfel(k)->getPosition())) consider(toQt(c->getSurfel(k)->getPosition()) + off);
  }
  for (const auto& m : document->meshes()) {
    if (!m->visible) continue;
    const QVector3D off = meshOffset(m->mesh);
    for (const Vector3D& v : m->mesh.vertices) consider(toQt(v) + off);
  }
  if (!found) return false;
  centre = best;
  update();
  return true;
}

void ViewWidget::rebuildClouds() {
  // Cleared before the work starts, so a change signalled during the rebuild marks the buffers
  // stale again.
  cloudsDirty = false;
  document->prune();
  Scene* scene = Scene::getInstance();
  std::set<const Object*> alive;
  const QColor marked = markedColour();
  std::vector<SplatVertex> data;
  for (int i = 0; i < scene->getNofObjects(); ++i) {
    Object* o = scene->getObject(i);
    alive.insert(o);
    SurfelCollection* c = o->getSurfelCollection();
    const int n = c->getNofSurfels();
    const bool ellipses = (c->getPropertyDescriptor() & SurfelInterface::TANGENT_AXES) != 0;
    // Surfel colours win when somebody set them; otherwise the object's colour.
    bool ownColours = false;
    // White with full alpha counts as not set. One surfel of another colour switches the whole
    // object to surfel colours, and its remaining white surfels are then drawn white.
    for (int k = 0; k < n && !ownColours; ++k) ownColours = c->getSurfel(k)->getDiffuseColor() != 0xffffffffu;
    const QColor objectColour = document->state(o).colour;
    // Radius 0 (or none) draws at the typical spacing: the bounding box
    // diagonal spread over the surfels of a surface.
    QVector3D lo, hi;
    bool any = false;
    for (int k = 0; k < n; ++k)
      if (isFinite(c->getSurfel(k)->getPosition())) grow(lo, hi, toQt(c->getSurfel(k)->getPosition()), any);
    // A box diagonal of 10 with 10000 surfels gives 10 / 100 * 0.9 = 0.09. The lower limit keeps a
    // cloud whose points all coincide from getting radius 0.
    const float fallbackRadius = any ? std::max(1e-6f, (hi - lo).length() / std::sqrt(static_cast<float>(std::max(n, 1))) * 0.9f) : 1.0f;

    data.clear();
    data.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      const SurfelInterface* s = c->getSurfel(k);
      const Vector3D p = s->getPosition();
      // Surfels without a finite position are left out, so the buffer's count can be lower than n.
      if (!isFinite(p)) continue;
      Vector3D u, v;
      if (ellipses && s->getAxisOne().getLength() > 0.0f && s->getAxisTwo().getLength() > 0.0f) {
        u = s->getAxisOne();
        v = s->getAxisTwo();
        // Keep the normal's side: it decides front and back colour.
        if (Vector3D::dotProduct(Vector3D::crossProduct(u, v), s->getNormal()) < 0.0f) v = -v;
      } else {
        Vector3D nrm = s->getNormal();
        // A zero or non-finite normal falls back to the z axis, since the axes below need a unit
        // vector.
        const float len = isFinite(nrm) ? nrm.getLength() : 0.0f;
        nrm = len > 0.0f ? nrm / len : Vector3D(0, 0, 1);
        const float r = s->getRadius() > 0.0f && std::isfinite(s->getRadius()) ? s->getRadius() : fallbackRadius;
        u = perpendicular(nrm);
        // Computed before u is scaled, otherwise v would be r * r long. The order of the cross
        // product makes u x v point along the normal, which the shaders read as the front.
        v = Vector3D::crossProduct(nrm, u) * r;
        u = u * r;
      }
      SplatVertex sv;
      for (int a = 0; a < 3; ++a) {
        sv.centre[a] = p[a];
        sv.u[a] = u[a];
        sv.v[a] = v[a];
      }
      QColor colour = objectColour;
      if (s->isFlagOn(SurfelInterface::MARKED)) colour = marked;
      else if (ownColours) colour = QColor::fromRgb(static_cast<QRgb>(s->getDiffuseColor()));
      sv.colour[0] = static_cast<unsigned char>(colour.red());
      sv.colour[1] = static_cast<unsigned char>(colour.green());
      sv.colour[2] = static_cast<unsigned char>(colour.blue());
      sv.colour[3] = 255;
      data.push_back(sv);
    }
    std::unique_ptr<Buffer>& b = clouds[o];
    if (!b) b = std::make_unique<Buffer>();
    upload(b->vertices, data);
    b->count = static_cast<int>(data.size());
    // The box has no origin added; bounds() does that when it reads it.
    b->lo = lo;
    b->hi = hi;
  }
  // Drops the buffers of objects that have left the scene. The old pointers are only compared
  // here, never followed, since the objects may be gone.
  for (auto it = clouds.begin(); it != clouds.end();) it = alive.count(it->first) ? std::next(it) : clouds.erase(it);
}

void ViewWidget::syncMeshes() {
  std::set<quint64> alive;
  for (const auto& m : document->meshes()) {
    alive.insert(m->id);
    // A mesh is uploaded once per id, so a mesh changed in place under the same id would go on
    // showing its old shape.
    if (meshes.count(m->id)) continue;
    const TriangleMesh& mesh = m->mesh;
    std::vector<MeshVertex> vertices(mesh.vertices.size());
    std::vector<Vector3D> normals(mesh.vertices.size(), Vector3D(0, 0, 0));
    // Area-weighted vertex normals: only lighting, the side comes from winding.
    for (const auto& t : mesh.triangles) {
      // A triangle with an index past the vertices is skipped here and again when the indices are
      // gathered, so the GPU is never told to read outside the buffer.
      if (t[0] >= mesh.vertices.size() || t[1] >= mesh.vertices.size() || t[2] >= mesh.vertices.size()) continue;
      // Left unnormalized on purpose: its length is twice the triangle's area, which gives the
      // weighting when it is added to the corners.
      const Vector3D n = Vector3D::crossProduct(mesh.vertices[t[1]] - mesh.vertices[t[0]], mesh.vertices[t[2]] - mesh.vertices[t[0]]);
      for (uint32_t v : t) normals[v] += n;
    }
    QVector3D lo, hi;
    bool any = false;
    const QVector3D off = meshOffset(mesh);
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
      const float len = normals[v].getLength();
      // A vertex without usable triangles has no normal sum and gets the z axis.
      const Vector3D n = len > 0.0f ? normals[v] / len : Vector3D(0, 0, 1);
      for (int a = 0; a < 3; ++a) {
        vertices[v].position[a] = mesh.vertices[v][a];
        vertices[v].normal[a] = n[a];
      }
      vertices[v].filled = mesh.hasFilledFlags() && mesh.filled[v] ? 1.0f : 0.0f;
      // Here the box does include the origin, unlike the boxes of the clouds.
      grow(lo, hi, toQt(mesh.vertices[v]) + off, any);
    }
    std::vector<uint32_t> indices;
    indices.reserve(mesh.triangles.size() * 3);
    for (const auto& t : mesh.triangles)
      if (t[0] < mesh.vertices.size() && t[1] < mesh.vertices.size() && t[2] < mesh.vertices.size())
        indices.insert(indices.end(), t.begin(), t.end());
    auto b = std::make_unique<Buffer>();
    upload(b->vertices, vertices);
    upload(b->indices, indices);
    // The count is of indices, three per triangle, as glDrawElements expects.
    b->count = static_cast<int>(indices.size());
    b->lo = lo;
    b->hi = hi;
    meshes[m->id] = std::move(b);
  }
  for (auto it = meshes.begin(); it != meshes.end();) it = alive.count(it->first) ? std::next(it) : meshes.erase(it);
}

void ViewWidget::paintGL() {
  QElapsedTimer timer;
  timer.start();
  const QColor bg = background();
  glClearColor(bg.redF(), bg.greenF(), bg.blueF(), 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (ready) {
    // Buffers come before matrices, because projectionMatrix takes its near and far planes from
    // the boxes stored with them.
    if (cloudsDirty) rebuildClouds();
    syncMeshes();
    glEnable(GL_DEPTH_TEST);
    // The framebuffer is in device pixels while width() and height() are logical ones.
    const int dpr = static_cast<int>(devicePixelRatioF() + 0.5);
    glViewport(0, 0, width() * dpr, height() * dpr);
    const QMatrix4x4 view = viewMatrix(), projection = projectionMatrix();
    drawMeshes(view, projection);
    drawClouds(view, projection);
  }
  // Waits for the GPU, so that the measured time covers the drawing and not just the queuing of
  // commands.
  glFinish();
  frameMs = static_cast<double>(timer.nsecsElapsed()) * 1e-6;
  ++frames;
  emit frameDrawn(frameMs);
}

void ViewWidget::drawClouds(const QMatrix4x4& view, const QMatrix4x4& projection) {
  long long total = 0;
  Scene* scene = Scene::getInstance();
  for (int i = 0; i < scene->getNofObjects(); ++i)
    if (document->state(scene->getObject(i)).visible) total += scene->getObject(i)->getSurfelCollection()->getNofSurfels();
  // The visible surfels of all objects are added up, so crossing the limit switches the whole view
  // to plain points, not just the largest cloud.
  const bool points = forcePoints || total > pointsAbove;
  glEnable(VertexProgramPointSize);
  glEnable(PointSprite);
  QOpenGLShaderProgram& program = points ? pointProgram : splatProgram;
  program.bind();
  program.setUniformValue("projection", projection);
  const float dpr = static_cast<float>(devicePixelRatioF());
  const QColor back = backFaceColour();
  program.setUniformValue("backColour", QVector3D(back.redF(), back.greenF(), back.blueF()));
  // The point program has none of these uniforms.
  if (!points) {
    program.setUniformValue("viewportHeight", height() * dpr);
    program.setUniformValue("viewport", QVector2D(width() * dpr, height() * dpr));
    program.setUniformValue("maxSize", maxPointSize);
  }
  for (int i = 0; i < scene->getNofObjects(); ++i) {
    const Object* o = scene->getObject(i);
    const auto it = clouds.find(o);
    if (it == clouds.end() || it->second->count == 0 || !document->state(o).visible) continue;
    QMatrix4x4 modelView = view;
    // Moves the cloud to its place without touching the uploaded vertices.
    modelView.translate(offsetOf(document->state(o).origin));
    program.setUniformValue("modelView", modelView);
    it->second->vertices.bind();
    for (int a = 0; a < 4; ++a) program.enableAttributeArray(a);
    program.setAttributeBuffer(0, GL_FLOAT, offsetof(SplatVertex, centre), 3, sizeof(SplatVertex));
    program.setAttributeBuffer(1, GL_FLOAT, offsetof(SplatVertex, u), 3, sizeof(SplatVertex));
    program.setAttributeBuffer(2, GL_FLOAT, offsetof(SplatVertex, v), 3, sizeof(SplatVertex));
    // GL_TRUE scales the bytes to 0 .. 1, so that 255 reaches the shader as 1.0.
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(SplatVertex),
                          reinterpret_cast<const void*>(offsetof(SplatVertex, colour)));
    glDrawArrays(GL_POINTS, 0, it->second->count);
    for (int a = 0; a < 4; ++a) program.disableAttributeArray(a);
    it->second->vertices.release();
  }
  program.release();
}

void ViewWidget::drawMeshes(const QMatrix4x4& view, const QMatrix4x4& projection) {
  meshProgram.bind();
  meshProgram.setUniformValue("projection", projection);
  const QColor back = backFaceColour(), filled = filledColour();
  meshProgram.setUniformValue("backColour", QVector3D(back.redF(), back.greenF(), back.blueF()));
  meshProgram.setUniformValue("filledColour", QVector3D(filled.redF(), filled.greenF(), filled.blueF()));
  for (const auto& m : document->meshes()) {
    const auto it = meshes.find(m->id);
    if (!m->visible || it == meshes.end() || it->second->count == 0) continue;
    QMatrix4x4 modelView = view;
    modelView.translate(meshOffset(m->mesh));
    meshProgram.setUniformValue("modelView", modelView);
    meshProgram.setUniformValue("frontColour", QVector3D(m->colour.redF(), m->colour.greenF(), m->colour.blueF()));
    Buffer& b = *it->second;
    b.vertices.bind();
    // With an index buffer bound, the nullptr given to glDrawElements means offset 0 in it.
    b.indices.bind();
    for (int a = 0; a < 3; ++a) meshProgram.enableAttributeArray(a);
    meshProgram.setAttributeBuffer(0, GL_FLOAT, offsetof(MeshVertex, position), 3, sizeof(MeshVertex));
    meshProgram.setAttributeBuffer(1, GL_FLOAT, offsetof(MeshVertex, normal), 3, sizeof(MeshVertex));
    meshProgram.setAttributeBuffer(2, GL_FLOAT, offsetof(MeshVertex, filled), 1, sizeof(MeshVertex));
    // Lines sit on the faces they outline: push the faces back a little.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 1.0f);
    meshProgram.setUniformValue("lines", 0.0f);
    glDrawElements(GL_TRIANGLES, b.count, GL_UNSIGNED_INT, nullptr);
    glDisable(GL_POLYGON_OFFSET_FILL);
    // The second pass draws the same triangles as outlines over the faces that were pushed back.
    if (wire && polygonMode) {
      polygonMode(GL_FRONT_AND_BACK, Line);
      meshProgram.setUniformValue("lines", 1.0f);
      glDrawElements(GL_TRIANGLES, b.count, GL_UNSIGNED_INT, nullptr);
      // Has to be restored, or the faces of the next mesh and later drawing would come out as
      // lines.
      polygonMode(GL_FRONT_AND_BACK, Fill);
    }
    for (int a = 0; a < 3; ++a) meshProgram.disableAttributeArray(a);
    b.indices.release();
    b.vertices.release();
  }
  meshProgram.release();
}

void ViewWidget::mousePressEvent(QMouseEvent* e) { lastMouse = e->position().toPoint(); }

void ViewWidget::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const QPoint delta = pos - lastMouse;
  // Updated on each move, so each delta covers only the step since the last event.
  lastMouse = pos;
  if (e->buttons() & Qt::LeftButton) {
    orbit(delta);
  } else if (e->buttons() & (Qt::RightButton | Qt::MiddleButton)) {
    // One pixel moves the target by one pixel's width at the target's depth.
    const float perPixel = 2.0f * dist * std::tan(FieldOfView * 0.5f * 3.14159265f / 180.0f) / std::max(1, height());
    // For a unit quaternion the conjugate is the inverse; it turns a screen direction into a world
    // direction.
    const QQuaternion inverse = rotation.conjugated();
    // The target moves against the drag, so the scene follows the cursor, and y changes sign
    // because pixels count downwards. With dist 3 and a height of 600, one pixel is about 0.0036
    // units.
    centre -= inverse.rotatedVector(QVector3D(delta.x() * perPixel, -delta.y() * perPixel, 0.0f));
    update();
  }
}

void ViewWidget::mouseDoubleClickEvent(QMouseEvent* e) { centreAt(e->position().toPoint()); }

void ViewWidget::wheelEvent(QWheelEvent* e) {
  const float steps = static_cast<float>(e->angleDelta().y()) / 120.0f;
  // One wheel notch is 120 units, so a notch forward takes dist from 10 to 8.5 and a notch back to
  // about 11.8. The limits scale with the scene and keep dist above zero, where the view could no
  // longer zoom out by multiplying.
  dist = std::clamp(dist * std::pow(0.85f, steps), sceneRadius() * 1e-4f, sceneRadius() * 1e4f);
  update();
}

void ViewWidget::keyPressEvent(QKeyEvent* e) {
  // Other keys go on to the base class, so that parents and shortcuts still get them.
  if (e->key() == Qt::Key_F) fitView();
  else QOpenGLWidget::keyPressEvent(e);
}
