/*
 * Rewrites surfel normals in place, each pass walking the collection's own cursor from the first
 * surfel to the end, so nothing else may move that cursor meanwhile. Smoothing validates first and
 * builds one graph over the collection before its walk.
 */
#include "preprocessing/normals.h"

#include "host/adjacencygraph.h"
#include "host/scene.h"

bool checkParams(const NormalEstimationParams& p, QString* error) {
  if (p.neighbours >= 1 && p.neighbours <= 99) return true;
  if (error) *error = QString("neighbours %1 outside 1..99").arg(p.neighbours);
  return false;
}

bool smoothNormals(SurfelCollection& collection, const NormalEstimationParams& params, QString* error) {
  if (!checkParams(params, error)) return false;
  const int k = params.neighbours;
  // With k at 50, a collection of 50 is refused and one of 51 accepted.
  if (collection.getNofSurfels() <= k) {
    if (error) *error = QString("%1 surfels; the estimate needs more than %2").arg(collection.getNofSurfels()).arg(k);
    return false;
  }
  AdjacencyGraph graph(&collection, k);
  // The graph is asked by number, so i has to advance in step with the cursor.
  int i = 0;
  for (SurfelInterface* s = collection.getFirstSurfel(); s; s = collection.getNextSurfel())
    s->setNormal(graph.computeNormal(i++, k));
  return true;
}

void flipAllNormals(SurfelCollection& collection) {
  for (SurfelInterface* s = collection.getFirstSurfel(); s; s = collection.getNextSurfel()) s->setNormal(-s->getNormal());
}

void flipSelectedNormals(SurfelCollection& collection) {
  for (SurfelInterface* s = collection.getFirstSurfel(); s; s = collection.getNextSurfel())
    if (s->isFlagOn(SurfelInterface::MARKED)) s->setNormal(-s->getNormal());
}
