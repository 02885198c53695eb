#include "preprocessing/normals.h"

#include "host/adjacencygraph.h"
#include "host/scene.h"

bool smoothNormals(SurfelCollection& collection, int k) {
  if (k < 1 || collection.getNofSurfels() <= k) return false;
  AdjacencyGraph graph(&collection, k);
  int i = 0;
  for (SurfelInterface* s = collection.getFirstSurfel(); s; s = collection.getNextSurfel())
    s->setNormal(graph.computeNormal(i++, k));
  return true;
}

void flipAllNormals(SurfelCollection& collection) {
  Scene* scene = Scene::getInstance();
  for (SurfelInterface* s = collection.getFirstSurfel(); s; s = collection.getNextSurfel())
    scene->setSurfelNormal(s, -s->getNormal(), false);
}

void flipSelectedNormals(SurfelCollection& collection) {
  Scene* scene = Scene::getInstance();
  for (SurfelInterface* s = collection.getFirstSurfel(); s; s = collection.getNextSurfel())
    if (s->isFlagOn(SurfelInterface::MARKED)) scene->setSurfelNormal(s, -s->getNormal(), false);
}
