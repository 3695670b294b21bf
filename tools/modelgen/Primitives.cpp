// modelgen: the unit solids of the primitive objects. The program scales them by the size in cm
// and tiles the texture by its own factor, so each face maps the texture once.
#include <cmath>
#include <numbers>

#include "MeshBuilder.h"
#include "Models.h"

namespace {

// Plain meshes carry no material; the program gives them its own.
const std::string NONE;

}  // namespace

// −0.5..0.5 in x and z, standing on y = 0.
TContent BoxMesh(const std::string& path) {
  TMeshBuilder mesh;
  mesh.Box(NONE, {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
  return mesh.Write(path);
}

// Radius 1 about (0, 1, 0), so that it rests on the ground.
TContent SphereMesh(const std::string& path) {
  constexpr int RINGS = 16;
  std::vector<TProfilePoint> profile;
  for (int i = 0; i <= RINGS; ++i) {
    const float angle = std::numbers::pi_v<float> * static_cast<float>(i) / RINGS;
    profile.push_back({i == 0 || i == RINGS ? 0 : std::sin(angle), 1 - std::cos(angle)});
  }
  TMeshBuilder mesh;
  mesh.Lathe(NONE, profile, 32, true);
  return mesh.Write(path);
}

// Radius 1, y 0..1, with both ends closed.
TContent CylinderMesh(const std::string& path) {
  TMeshBuilder mesh;
  mesh.Lathe(NONE, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 32, false);
  return mesh.Write(path);
}

// A wedge x −0.5..0.5, z −0.5..0.5, rising from y = 0 at x = −0.5 to y = 1 at x = 0.5.
TContent RampMesh(const std::string& path) {
  TMeshBuilder mesh;
  mesh.Prism(NONE, {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {0.5f, 1, -0.5f}}, {0, 0, 1});
  return mesh.Write(path);
}
