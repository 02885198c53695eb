#pragma once
// Reader and writer of the volumetric grid file.

class GridFile {
public:
  virtual ~GridFile() = default;
};
