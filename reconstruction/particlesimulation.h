#pragma once
// Particles seeded on the zero level of the field and spread by repulsion.
//
// initialize() seeds random particles into the finest cells the zero level
// crosses, more where the field's normal varies, as a new "Particle
// Simulation" object. repel() pushes the active object's surfels apart,
// projects them onto the zero level and sets their radii.
//
// Watch for: the particles belong to the host scene; this object only keeps
// the octree (not owned) and must be dropped with it.

#include "distancefield/octree.h"

#include <cstdint>
#include <vector>

class Scene;
class SurfelCollection;

class ParticleSimulation : public OctreeVisitor {
public:
  ParticleSimulation(Octree* octree, int targetSize);
  ~ParticleSimulation() override;
  ParticleSimulation(const ParticleSimulation&) = delete;
  ParticleSimulation& operator=(const ParticleSimulation&) = delete;

  // Seeds the particles and adds the object; an active object named
  // "Particle Simulation" is replaced. Logs the active cell count.
  void initialize();
  // Seeds one valid active cell; always true.
  bool visit(CellDescriptor& d) override;
  // iterationCount repulsion steps on the active object's surfels; the force
  // scale is multiplied by damping after each step.
  void repel();

  // Bit k set when corner k is above 0 (undefined counts as above); -1 when
  // a corner is missing.
  static int cornerMask(const OctreeNode& cell);
  // A finest cell that the zero level crosses.
  bool isActive(const CellDescriptor& d) const;
  // An active cell that is complete and has no undefined corner.
  bool isValidActive(const CellDescriptor& d) const;

  Octree* octree;
  SurfelCollection* collection = nullptr;
  Scene* scene = nullptr;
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
