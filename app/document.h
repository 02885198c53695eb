#pragma once
// What the desktop host shows beside the scene: the scene holds surfel
// objects only, so meshes live here, with the display state (visibility,
// colour) of every object of either kind.

#include "host/trianglemesh.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <vector>

class Object;

struct MeshObject {
  quint64 id = 0;  //!< never reused, so caches may key on it
  QString name;
  TriangleMesh mesh;
  bool visible = true;
  QColor colour;
};

struct DisplayState {
  bool visible = true;
  QColor colour;
  // Added back to the object's float positions on drawing and saving: a
  // cloud read far from the coordinate origin keeps its place.
  std::array<double, 3> origin = {0.0, 0.0, 0.0};
};

class Document : public QObject {
  Q_OBJECT
public:
  explicit Document(QObject* parent = nullptr) : QObject(parent) {}

  // Takes the mesh; a taken name gets " (n)" as scene objects do. Answers the new object.
  MeshObject* addMesh(const QString& name, TriangleMesh mesh);
  void removeMesh(const MeshObject* mesh);
  const std::vector<std::unique_ptr<MeshObject>>& meshes() const { return list; }
  bool contains(const MeshObject* mesh) const;
  long long triangleCount() const;

  // Display state of a scene object, made with the next palette colour on first use.
  DisplayState& state(const Object* object);
  // Forgets states of objects that left the scene (their addresses may be reused).
  void prune();

  void setMeshVisible(MeshObject* mesh, bool visible);
  void setMeshColour(MeshObject* mesh, const QColor& colour);
  void setObjectVisible(const Object* object, bool visible);
  void setObjectColour(const Object* object, const QColor& colour);

signals:
  void meshesChanged();
  // Visibility or colour of an object of either kind changed.
  void displayChanged();

private:
  QColor nextColour();

  std::vector<std::unique_ptr<MeshObject>> list;
  std::map<const Object*, DisplayState> states;
  int colours = 0;
  quint64 serial = 0;
};
