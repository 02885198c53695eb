#pragma once
// Small hand-built octrees for the octree tests.

#include "tests/common/octreefixture.h"

namespace treebuilder {

using octreefixture::fillCorners;
using octreefixture::forEach;
using octreefixture::make;
using octreefixture::subdivide;
using octreefixture::subdivideAll;

}  // namespace treebuilder
