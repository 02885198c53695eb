/*
 * Owns the host's meshes and keeps the display state of scene objects, keyed by address. Both
 * kinds draw their first colour from one running palette counter. The mesh list and the looks are
 * updated before meshesChanged or displayChanged is emitted, so a slot reads the new state.
 */
#include "app/document.h"

#include "host/scene.h"

#include <set>

namespace {
// Light enough to read shading on, apart enough to tell objects apart.
const QColor palette[] = {QColor(200, 200, 205), QColor(120, 180, 240), QColor(240, 190, 110),
                          QColor(140, 215, 140), QColor(215, 150, 215), QColor(230, 230, 130)};
}  // namespace

// The counter is never reset: with six colours, index 6 wraps to 0 and the seventh object repeats
// the first colour.
QColor Document::nextColour() { return palette[colours++ % (sizeof palette / sizeof palette[0])]; }

MeshObject* Document::addMesh(const QString& name, TriangleMesh mesh) {
  auto taken = [this](const QString& n) {
    for (const auto& m : list)
      if (m->name == n) return true;
    return false;
  };
  QString unique = name;
  // With "scan" and "scan (2)" taken, n reaches 3 and the mesh becomes "scan (3)".
  for (int n = 2; taken(unique); ++n) unique = QString("%1 (%2)").arg(name).arg(n);
  auto object = std::make_unique<MeshObject>();
  // The first id is 1, which leaves 0 free to mean "no mesh".
  object->id = ++serial;
  object->name = unique;
  object->mesh = std::move(mesh);
  object->colour = nextColour();
  list.push_back(std::move(object));
  emit meshesChanged();
  // The pointer survives growth of the vector, which moves the unique_ptrs and not the meshes; it
  // dies in removeMesh.
  return list.back().get();
}

void Document::removeMesh(const MeshObject* mesh) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == mesh) {
      list.erase(it);
      emit meshesChanged();
      return;
    }
}

bool Document::contains(const MeshObject* mesh) const {
  for (const auto& m : list)
    if (m.get() == mesh) return true;
  return false;
}

long long Document::triangleCount() const {
  long long n = 0;
  for (const auto& m : list) n += static_cast<long long>(m->mesh.triangleCount());
  return n;
}

DisplayState& Document::state(const Object* object) {
  auto it = states.find(object);
  // Map nodes stay put, so the returned reference holds until prune drops the entry.
  if (it == states.end()) it = states.emplace(object, DisplayState{true, nextColour(), {0.0, 0.0, 0.0}}).first;
  return it->second;
}

// Keys are only compared, never dereferenced, since their objects may be gone. A state made before
// its object joins the scene is lost if this runs in between.
void Document::prune() {
  Scene* scene = Scene::getInstance();
  std::set<const Object*> alive;
  for (int i = 0; i < scene->getNofObjects(); ++i) alive.insert(scene->getObject(i));
  for (auto it = states.begin(); it != states.end();)
    it = alive.count(it->first) ? std::next(it) : states.erase(it);
}

void Document::setMeshVisible(MeshObject* mesh, bool visible) {
  if (!mesh || mesh->visible == visible) return;
  mesh->visible = visible;
  emit displayChanged();
}

void Document::setMeshColour(MeshObject* mesh, const QColor& colour) {
  if (!mesh) return;
  mesh->colour = colour;
  emit displayChanged();
}

void Document::setObjectVisible(const Object* object, bool visible) {
  DisplayState& s = state(object);
  if (s.visible == visible) return;
  s.visible = visible;
  emit displayChanged();
}

void Document::setObjectColour(const Object* object, const QColor& colour) {
  state(object).colour = colour;
  emit displayChanged();
}
