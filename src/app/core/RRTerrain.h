// What terrain adaptation needs of a base plate's height map. The track tool adapts the terrain
// and the plates provide it; neither knows the other, both know this.
#pragma once

#include <cstdint>

#include "KXMath.h"

// A grid of vertices at local (column·spacing, 0, −row·spacing) whose heights are measured along
// the local y axis.
class IRRTerrain {
 public:
  virtual ~IRRTerrain() = default;
  virtual int32_t RowCount() const = 0;
  virtual int32_t ColumnCount() const = 0;
  virtual float GridSpacing() const = 0;
  virtual const TMatrix& TerrainWorldMatrix() const = 0;
  virtual void SetHeight(int32_t row, int32_t column, float height) = 0;
  // Called once after all heights of an adaptation are set.
  virtual void RebuildSurface() = 0;
};
