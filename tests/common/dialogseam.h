#pragma once
// The tests' access to the controller's pipeline state.

#include "dialog/Voxmend_DialogImpl.h"

struct DialogSeam {
  struct State {
    Octree*& octree;
    NarrowBand*& narrowBand;
    QPixmap*& slicePixmap;
    int& octreeDepth;
    int& slicePlane;
    ParticleSimulation*& particleSimulation;
    GridFile*& gridFile;
    int& distanceMethod;
    int& polynomialDegree;
  };
  static State of(Voxmend_DialogImpl& d) {
    return {d.octree,     d.narrowBand,         d.slicePixmap, d.octreeDepth,     d.slicePlane,
            d.particleSimulation, d.gridFile, d.distanceMethod, d.polynomialDegree};
  }
};

// seam(dialog).octree and so on; a const dialog is only read through it.
inline DialogSeam::State seam(const Voxmend_DialogImpl& d) { return DialogSeam::of(const_cast<Voxmend_DialogImpl&>(d)); }
