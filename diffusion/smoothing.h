#pragma once
// Volumetric smoothing of the narrow band's distance field, in place.

#include "diffusion/filter.h"

struct SmoothingParams {
  int iterations = 1;                                //!< 1..50
  float influence = 1.0f;                            //!< share of the filtered value per step, (0, 1]
  FilterWeights filterWeights = boxFilterWeights();  //!< see filter.h
  int threads = 0;                                   //!< 0 = the process default; same values at any count
};

// threads 0..1024.
bool checkSmoothingParams(const SmoothingParams& params, QString* error = nullptr);

// Each iteration filters every corner of the band from the values before it,
// then moves each corner influence of the way towards its filtered value,
// once per band cell that has it. Undefined corners take the filtered value.
// False with *error (and nothing changed) when a parameter is out of range.
bool smoothBand(NarrowBand& band, const SmoothingParams& params, QString* error = nullptr);
