// modelgen: the small tiling textures the models carry, painted from fixed-seed noise.
#pragma once

#include "KXImage.h"

namespace ModelTextures {

// Leaves of broadleaf trees and bushes: clusters in several greens, dark gaps between.
TKXImage Foliage();
// Spruce needles: dark blue-green with short light strokes.
TKXImage Needles();
// Bark: vertical furrows in grey-brown.
TKXImage Bark();
// Plaster: a light, slightly blotchy wall finish (tinted by the material colour).
TKXImage Plaster();
// Roof tiles in staggered rows, each tile darker towards its lower edge.
TKXImage RoofTiles();
// Brick in stretcher bond with light mortar; 16 courses per tile.
TKXImage Brick();
// Tar paper roofing: strips running down the slope (along v) with raised seams.
TKXImage TarPaper();
// Vertical boards, light grey so that the material colour paints them.
TKXImage Boards();

}  // namespace ModelTextures
