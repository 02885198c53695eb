#pragma once
// Particles seeded on the zero level of the field and spread by repulsion.

class ParticleSimulation {
public:
  virtual ~ParticleSimulation() = default;
};
