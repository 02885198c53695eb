/*
 * Stores surfels behind a walking cursor, groups them into named objects and reports changes
 * through Qt signals. Removal during a walk only empties a slot; index access and a new walk first
 * squeeze the empty slots out, and the cursor is carried along to the same surfel. The scene keeps
 * its active object either null or one of its own, so an object has to be added before it can be
 * activated. Edits made directly on a surfel or collection send nothing; the scene's own setters
 * can.
 */
#include "host/scene.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// SurfelCollection

SurfelCollection::SurfelCollection(int propertyDescriptor) : propertyDescriptor(propertyDescriptor) {}

SurfelCollection::~SurfelCollection() = default;

// Moves the surviving pointers down in order and shifts the cursor by the holes before it: with
// slots A, hole, C and the cursor on C (2), C lands in slot 1 and so does the cursor. It is const
// but rewrites the mutable members, so even const index access changes the collection while holes
// exist.
void SurfelCollection::compact() const {
  if (holes == 0) return;
  size_t out = 0;
  size_t newCursor = 0;
  for (size_t i = 0; i < surfels.size(); ++i) {
    if (i == cursor) newCursor = out;
    if (surfels[i]) surfels[out++] = std::move(surfels[i]);
  }
  // A cursor past the end is not met in the loop and has to stay past the end.
  if (cursor >= surfels.size()) newCursor = out;
  surfels.resize(out);
  cursor = newCursor;
  holes = 0;
}

void SurfelCollection::skipHoles() const {
  while (cursor < surfels.size() && !surfels[cursor]) ++cursor;
}

SurfelInterface* SurfelCollection::getFirstSurfel() {
  compact();
  cursor = 0;
  return getCurrentSurfel();
}

SurfelInterface* SurfelCollection::getNextSurfel() {
  if (cursor < surfels.size()) ++cursor;
  return getCurrentSurfel();
}

SurfelInterface* SurfelCollection::getCurrentSurfel() {
  skipHoles();
  return cursor < surfels.size() ? surfels[cursor].get() : nullptr;
}

// Only empties the slot, so no later surfel is shifted. The cursor already stands on the follower
// afterwards: a removing walk goes on with getCurrentSurfel(), as getNextSurfel() would skip one.
void SurfelCollection::removeCurrentSurfel() {
  skipHoles();
  if (cursor >= surfels.size()) return;
  surfels[cursor].reset();
  ++holes;
  ++cursor;
  skipHoles();
}

SurfelInterface* SurfelCollection::addSurfel(bool /*emitSignal*/) {
  // Each surfel has its own allocation, so handles survive when the vector grows or is compacted.
  surfels.push_back(std::make_unique<SurfelInterface>());
  return surfels.back().get();
}

void SurfelCollection::reserve(int n) {
  if (n > 0) surfels.reserve(static_cast<size_t>(n));
}

int SurfelCollection::getNofSurfels() const {
  // Subtracting the holes gives the count without compacting.
  return static_cast<int>(surfels.size() - holes);
}

SurfelInterface* SurfelCollection::getSurfel(int i) {
  compact();
  return i >= 0 && static_cast<size_t>(i) < surfels.size() ? surfels[static_cast<size_t>(i)].get() : nullptr;
}

const SurfelInterface* SurfelCollection::getSurfel(int i) const {
  compact();
  return i >= 0 && static_cast<size_t>(i) < surfels.size() ? surfels[static_cast<size_t>(i)].get() : nullptr;
}

void SurfelCollection::setPropertyDescriptor(int bits, bool on) {
  if (on)
    propertyDescriptor |= bits;
  else
    propertyDescriptor &= ~bits;
}

// Compacting first matters because the loop dereferences every slot. Kept surfels close up in
// order; a cursor on a removed surfel moves to the next kept one. With four surfels, 1 and 2
// flagged and the cursor on 2, the old surfel 3 ends in slot 1 with the cursor on it.
int SurfelCollection::removeFlagged(int flag) {
  compact();
  size_t out = 0;
  size_t newCursor = 0;
  for (size_t i = 0; i < surfels.size(); ++i) {
    if (i == cursor) newCursor = out;
    if (!surfels[i]->isFlagOn(flag)) surfels[out++] = std::move(surfels[i]);
  }
  if (cursor >= surfels.size()) newCursor = out;
  const int removed = static_cast<int>(surfels.size() - out);
  surfels.resize(out);
  cursor = newCursor;
  return removed;
}

// ---------------------------------------------------------------------------
// Object

Object::Object(const QString& name, int propertyDescriptor) : name(name), collection(propertyDescriptor) {}

Object::~Object() = default;

// ---------------------------------------------------------------------------
// Scene

Scene* Scene::getInstance() {
  // Never destroyed: widgets and plug-ins may still refer to it while the
  // process exits, after the application object is gone.
  static Scene* instance = new Scene;
  return instance;
}

void Scene::setActiveObject(Object* object) {
  if (object == activeObject) return;
  if (object) {
    // A pointer the scene does not own is ignored, so activeObject cannot come to point at a
    // foreign object.
    const auto found = std::find_if(objects.begin(), objects.end(),
                                    [object](const std::unique_ptr<Object>& o) { return o.get() == object; });
    if (found == objects.end()) return;
  }
  activeObject = object;
  emit activeObjectChanged();
}

int Scene::getNofSurfels() const {
  return activeObject ? activeObject->getSurfelCollection()->getNofSurfels() : 0;
}

QString Scene::addObject(Object* object, bool makeActive, bool emitSignal) {
  if (!object) return QString();
  for (const auto& o : objects)
    if (o.get() == object) return object->getName();

  const auto taken = [this](const QString& name) {
    return std::any_of(objects.begin(), objects.end(),
                       [&name](const std::unique_ptr<Object>& o) { return o->getName() == name; });
  };
  const QString base = object->getName();
  QString name = base;
  // Counts up from 2 until a name is free: with "Scan" and "Scan (2)" present, a new "Scan"
  // becomes "Scan (3)".
  for (int n = 2; taken(name); ++n) name = QString("%1 (%2)").arg(base).arg(n);
  object->setName(name);

  // Ownership passes here, before activation, because setActiveObject() refuses an object that is
  // not in the list.
  objects.emplace_back(object);
  if (makeActive) setActiveObject(object);
  if (emitSignal) emit objectAdded();
  return name;
}

void Scene::removeObject(Object* object, bool emitSignal) {
  const auto found = std::find_if(objects.begin(), objects.end(),
                                  [object](const std::unique_ptr<Object>& o) { return o.get() == object; });
  if (!object || found == objects.end()) return;
  // Deactivated before the erase, so activeObject does not dangle and activeObjectChanged() goes
  // out while the object still exists.
  if (activeObject == object) setActiveObject(nullptr);
  objects.erase(found);
  if (emitSignal) emit objectRemoved();
}

void Scene::clear() {
  setActiveObject(nullptr);
  objects.clear();
}

void Scene::setSurfelPosition(SurfelInterface* s, const Vector3D& p, bool emitSignal) {
  if (!s) return;
  s->setPosition(p);
  if (emitSignal) { emitObjectModifiedSignal(true); emitRenderFrameSignal(); }
}

void Scene::setSurfelNormal(SurfelInterface* s, const Vector3D& n, bool emitSignal) {
  if (!s) return;
  s->setNormal(n);
  if (emitSignal) { emitObjectModifiedSignal(true); emitRenderFrameSignal(); }
}

void Scene::setSurfelRadius(SurfelInterface* s, float r, bool emitSignal) {
  if (!s) return;
  s->setRadius(r);
  if (emitSignal) { emitObjectModifiedSignal(true); emitRenderFrameSignal(); }
}

void Scene::setSurfelDiffuseColor(SurfelInterface* s, uint32_t c, bool emitSignal) {
  if (!s) return;
  s->setDiffuseColor(c);
  if (emitSignal) { emitObjectModifiedSignal(false); emitRenderFrameSignal(); }
}

void Scene::setSurfelSpecularColor(SurfelInterface* s, uint32_t c, bool emitSignal) {
  if (!s) return;
  s->setSpecularColor(c);
  if (emitSignal) { emitObjectModifiedSignal(false); emitRenderFrameSignal(); }
}

void Scene::setSurfelFlags(SurfelInterface* s, int flags, bool emitSignal) {
  if (!s) return;
  s->setFlags(flags);
  if (emitSignal) { emitObjectModifiedSignal(false); emitRenderFrameSignal(); }
}

void Scene::setSurfelFlagOn(SurfelInterface* s, int flag, bool on, bool emitSignal) {
  if (!s) return;
  s->setFlagOn(flag, on);
  if (emitSignal) { emitObjectModifiedSignal(false); emitRenderFrameSignal(); }
}

void Scene::removeSurfels(int flag, bool emitSignal) {
  if (!activeObject) return;
  activeObject->getSurfelCollection()->removeFlagged(flag);
  if (emitSignal) { emitObjectModifiedSignal(true); emitRenderFrameSignal(); }
}

void Scene::emitObjectModifiedSignal(bool geometryChanged) { emit objectModified(geometryChanged); }

void Scene::emitRenderFrameSignal() { emit renderFrame(); }
