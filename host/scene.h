#pragma once
// The host's scene: objects, surfel collections and surfel handles.
//
// Ownership: the scene owns its objects, an object owns its collection, a
// collection owns its surfels. Surfel handles stay valid until that surfel is
// removed.

#include "host/vector3d.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class SurfelCollection;

class SurfelInterface {
public:
  // Flag numbers: a surfel carries flag f when bit f of its flag word is set.
  enum Flag { SELECTED = 0, MARKED = 12 };

  // Property-descriptor bits of a collection.
  enum Property {
    POSITION = 0x1,
    NORMAL = 0x2,
    RADIUS = 0x4,
    DIFFUSE_COLOR = 0x8,
    SPECULAR_COLOR = 0x10,
    FLAGS = 0x20,
    TANGENT_AXES = 0x800
  };
  // Position, normal, radius, both colours and flags: 0x3f.
  static constexpr int BaseSurfel_PropertyDescriptor = POSITION | NORMAL | RADIUS | DIFFUSE_COLOR | SPECULAR_COLOR | FLAGS;
  // Position, normal and radius: 0x7, all that a scanned cloud brings.
  static constexpr int OrientedPoint_PropertyDescriptor = POSITION | NORMAL | RADIUS;

  Vector3D getPosition() const { return position; }
  Vector3D getNormal() const { return normal; }
  Vector3D getAxisOne() const { return axisOne; }
  Vector3D getAxisTwo() const { return axisTwo; }
  float getRadius() const { return radius; }
  uint32_t getDiffuseColor() const { return diffuseColor; }
  uint32_t getSpecularColor() const { return specularColor; }
  int getFlags() const { return flags; }
  // Flags outside 0 .. 31 are never on.
  bool isFlagOn(int flag) const { return flag >= 0 && flag < 32 && ((static_cast<uint32_t>(flags) >> flag) & 1u) != 0; }

  // Direct setters: no notification.
  void setPosition(const Vector3D& p) { position = p; }
  void setNormal(const Vector3D& n) { normal = n; }
  void setAxes(const Vector3D& one, const Vector3D& two) { axisOne = one; axisTwo = two; }
  void setRadius(float r) { radius = r; }
  void setDiffuseColor(uint32_t c) { diffuseColor = c; }
  void setSpecularColor(uint32_t c) { specularColor = c; }
  void setFlags(int f) { flags = f; }
  // Flags outside 0 .. 31 are ignored.
  void setFlagOn(int flag, bool on) {
    if (flag < 0 || flag >= 32) return;
    const uint32_t bit = 1u << flag;
    const uint32_t word = static_cast<uint32_t>(flags);
    flags = static_cast<int>(on ? (word | bit) : (word & ~bit));
  }

private:
  Vector3D position;
  Vector3D normal;
  Vector3D axisOne;
  Vector3D axisTwo;
  float radius = 0.0f;
  uint32_t diffuseColor = 0xffffffffu;
  uint32_t specularColor = 0xffffffffu;
  int flags = 0;
};

class SurfelCollection {
public:
  explicit SurfelCollection(int propertyDescriptor);
  ~SurfelCollection();
  SurfelCollection(const SurfelCollection&) = delete;
  SurfelCollection& operator=(const SurfelCollection&) = delete;

  // Cursor walk: getFirstSurfel() puts the cursor on the first surfel,
  // getNextSurfel() advances it; both answer null past the end.
  SurfelInterface* getFirstSurfel();
  SurfelInterface* getNextSurfel();
  SurfelInterface* getCurrentSurfel();
  // Removes the surfel under the cursor; the cursor then holds the surfel that
  // followed it (getCurrentSurfel()), or null when it was the last.
  void removeCurrentSurfel();

  // Appends a surfel with default attributes (position and normal zero,
  // radius 0, white colours, no flags). The collection sends no signals:
  // emitSignal is accepted for the host's interface and ignored.
  SurfelInterface* addSurfel(bool emitSignal);
  void reserve(int n);
  int getNofSurfels() const;
  // Index access in walk order; null outside 0 .. getNofSurfels() - 1.
  SurfelInterface* getSurfel(int i);
  const SurfelInterface* getSurfel(int i) const;

  int getPropertyDescriptor() const { return propertyDescriptor; }
  void setPropertyDescriptor(int bits, bool on);

  // Removes every surfel carrying the flag; answers how many went.
  int removeFlagged(int flag);

private:
  // removeCurrentSurfel leaves a hole (null) so that a removing walk stays
  // linear; holes lie only before the cursor and are squeezed out by the
  // next index access, count or restart of the walk.
  void compact() const;
  void skipHoles() const;

  mutable std::vector<std::unique_ptr<SurfelInterface>> surfels;
  mutable size_t cursor = 0;
  mutable size_t holes = 0;
  int propertyDescriptor;
};

class Object {
public:
  Object(const QString& name, int propertyDescriptor);
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  QString getName() const { return name; }
  void setName(const QString& n) { name = n; }
  SurfelCollection* getSurfelCollection() { return &collection; }
  const SurfelCollection* getSurfelCollection() const { return &collection; }

private:
  QString name;
  SurfelCollection collection;
};

class Scene : public QObject {
  Q_OBJECT
public:
  // The one scene, made on first use and never destroyed. It lives in the
  // voxmend_host shared library, so a host and every plug-in it loads share
  // it; linking this layer statically into two modules would split it.
  static Scene* getInstance();

  Object* getActiveObject() const { return activeObject; }
  // Host side: choose the active object (null for none).
  void setActiveObject(Object* object);
  int getNofObjects() const { return static_cast<int>(objects.size()); }
  // Null outside 0 .. getNofObjects() - 1.
  Object* getObject(int i) const {
    return i >= 0 && static_cast<size_t>(i) < objects.size() ? objects[static_cast<size_t>(i)].get() : nullptr;
  }
  // Surfels of the active object (0 without one).
  int getNofSurfels() const;

  // Takes ownership. When the name is taken the scene appends " (n)" with the
  // smallest free n >= 2 ("Object", "Object (2)", "Object (3)", ...), renames
  // the object and answers the final name. makeActive makes it the active
  // object; emitSignal sends objectAdded(). A null object, or one already in
  // the scene, changes nothing (answers the empty name / its current name).
  QString addObject(Object* object, bool makeActive, bool emitSignal);
  // Destroys the object; the active object becomes null when it was active.
  // An object that is not in the scene is left alone (not deleted).
  // emitSignal sends objectRemoved() after the object is gone.
  void removeObject(Object* object, bool emitSignal);
  // Host side: drop every object, silently (no objectRemoved()).
  void clear();

  // The setters change one surfel; with emitSignal they send
  // objectModified(geometryChanged) and renderFrame() (position, normal and
  // radius count as geometry). A null surfel is ignored.

  void setSurfelPosition(SurfelInterface* s, const Vector3D& p, bool emitSignal);
  void setSurfelNormal(SurfelInterface* s, const Vector3D& n, bool emitSignal);
  void setSurfelRadius(SurfelInterface* s, float r, bool emitSignal);
  void setSurfelDiffuseColor(SurfelInterface* s, uint32_t c, bool emitSignal);
  void setSurfelSpecularColor(SurfelInterface* s, uint32_t c, bool emitSignal);
  void setSurfelFlags(SurfelInterface* s, int flags, bool emitSignal);
  void setSurfelFlagOn(SurfelInterface* s, int flag, bool on, bool emitSignal);

  // Deletes the active object's surfels carrying the flag. With emitSignal,
  // and an active object, sends objectModified(true) then renderFrame()
  // (also when no surfel carried the flag). Without an active object: nothing.
  void removeSurfels(int flag, bool emitSignal);

  void emitObjectModifiedSignal(bool geometryChanged);
  void emitRenderFrameSignal();

signals:
  void objectAdded();
  void objectRemoved();
  void objectModified(bool geometryChanged);
  void renderFrame();
  // Sent whenever the active object changes (addObject, setActiveObject,
  // removal of the active object, clear).
  void activeObjectChanged();

private:
  Scene() = default;
  std::vector<std::unique_ptr<Object>> objects;
  Object* activeObject = nullptr;
};
