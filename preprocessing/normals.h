#pragma once
// Recomputing and flipping surfel normals.
//
// All three write through the scene without notification; the caller notifies
// once afterwards. Positions and other attributes are left alone.

class SurfelCollection;

// Replaces every normal by the host graph's k-neighbour estimate, as returned:
// unit length, orientation arbitrary (a consistently oriented cloud may come
// out with flipped normals).
// @param k  neighbours per estimate, the surfel itself included
// @return false, changing nothing, when the collection has no more than k
//         surfels or k < 1
bool smoothNormals(SurfelCollection& collection, int k);

// Negates every normal.
void flipAllNormals(SurfelCollection& collection);

// Negates the normals of the surfels carrying MARKED; the flag stays set.
void flipSelectedNormals(SurfelCollection& collection);
