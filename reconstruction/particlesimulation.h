#pragma once
// Particles seeded on the zero level of the field and spread by repulsion.
//
// initialize() seeds random particles into the finest cells the zero level
// crosses, more where the field's normal varies. repel() pushes particles
// apart, projects them onto the zero level and sets their radii. Both work
// on arrays; making host objects of them is the caller's business.
//
// Watch for: this object keeps the octree (not owned) and must be dropped
// with it.

#include "distancefield/octree.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Particles as arrays; entry i of each is particle i.
struct Particles {
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;
  std::vector<float> radii;
  size_t size() const { return positions.size(); }
};

struct ParticleSeedingParams {
  int targetSize = 5000;            //!< particles wanted over all active cells, 1..999999
  float variationInfluence = 0.5f;  //!< 0 (every cell the same share) .. 1 (share by normal variation)
};
// False with *error naming the value and its range.
bool checkParams(const ParticleSeedingParams& params, QString* error);

struct RepulsionParams {
  int neighbourCount = 10;  //!< 1..999999, the particle itself included; below 2 nothing pushes
  int iterationCount = 10;  //!< 0..999999
  float damping = 0.9f;     //!< any value; multiplies the force scale after each iteration
  float forceScale = 5.0f;  //!< any value; a force that is not above 0 pushes nothing
};
// False with *error naming the value and its range.
bool checkParams(const RepulsionParams& params, QString* error);

class ParticleSimulation : public OctreeVisitor {
public:
  ParticleSimulation(Octree* octree, int targetSize);
  ~ParticleSimulation() override;
  ParticleSimulation(const ParticleSimulation&) = delete;
  ParticleSimulation& operator=(const ParticleSimulation&) = delete;

  // Seeds particles (targetSize, variationInfluence) into out, replacing
  // what it held: position, field normal and radius (the cell's edge) each.
  // Logs the active cell count. False with *error for settings out of range.
  bool initialize(Particles& out, QString* error = nullptr);
  // Seeds one valid active cell; always true.
  bool visit(CellDescriptor& d) override;
  // iterationCount repulsion steps on the particles (positions and normals
  // in, radii out); the force scale is multiplied by damping after each step,
  // then afterIteration (if set) runs. False with *error, nothing changed,
  // for settings out of range.
  bool repel(Particles& particles, const std::function<void()>& afterIteration = {}, QString* error = nullptr);

  ParticleSeedingParams seedingParams() const { return {targetSize, variationInfluence}; }
  RepulsionParams repulsionParams() const { return {neighbourCount, iterationCount, damping, forceScale}; }

  // Bit k set when corner k is above 0 (undefined counts as above); -1 when
  // a corner is missing.
  static int cornerMask(const OctreeNode& cell);
  // A finest cell that the zero level crosses.
  bool isActive(const CellDescriptor& d) const;
  // An active cell that is complete and has no undefined corner.
  bool isValidActive(const CellDescriptor& d) const;

  Octree* octree;
  Particles* seeds = nullptr;  // set only while seeding
  std::vector<float> cellVariations;  // one per valid active cell, traversal order
  float variationInfluence = 0.5f;    //!< 0 uniform share .. 1 share by variation
  int targetSize;
  float averageVariation = 0.0f;
  float particlesPerCell = 0.0f;
  float carry = 0.0f;
  int cellIndex = 0;
  float damping = 0.9f;
  float forceScale = 5.0f;
  int iterationCount = 10;
  int neighbourCount = 10;  //!< including the particle itself

private:
  // Uniform integers 0..32767; a fixed start, so runs repeat.
  int nextRandom();
  uint32_t randomState = 1;
};
