#pragma once
// The synthetic scans live in the samples library.
#include "samples/shapes.h"
