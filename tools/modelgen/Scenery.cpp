// modelgen: trees, bush, house, light bulb, the user's camera and the engine-shed hall with its
// joint piece. Sizes in cm for H0 (1:87); y up, the models stand on y = 0.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "MeshBuilder.h"
#include "ModelPackage.h"
#include "Models.h"
#include "Textures.h"

namespace {

constexpr float PI = std::numbers::pi_v<float>;

TKXModelNodeDecl Root(const std::string& name, std::vector<TKXModelEntityDecl> entities) {
  TKXModelNodeDecl root;
  root.Name = name;
  root.Entities = std::move(entities);
  return root;
}

// A tapering round branch from `base` along `direction`.
void Branch(TMeshBuilder& mesh, const std::string& material, const TVector3& base,
            const TVector3& direction, float length, float r0, float r1) {
  mesh.Rod(material, base, base + Normalized(direction) * length, {{r0, 0}, {r1, 1}, {0, 1}}, 6);
}

// Leaf clusters as lumpy balls; the faces one cluster hides inside another are left out. A
// cluster's surface swings by up to 1.35 × roughness of its radius, so only what lies within
// the rest counts as hidden.
void Clusters(TMeshBuilder& mesh, const std::string& material,
              const std::vector<TMeshBuilder::TEllipsoid>& clusters, uint32_t seed, float roughness,
              float tile) {
  for (size_t i = 0; i < clusters.size(); ++i) {
    std::vector<TMeshBuilder::TEllipsoid> others;
    for (size_t j = 0; j < clusters.size(); ++j)
      if (j != i)
        others.push_back({clusters[j].Centre, clusters[j].Radii * (1 - 1.35f * roughness)});
    mesh.Blob(material, clusters[i].Centre, clusters[i].Radii, 2, seed + static_cast<uint32_t>(i),
              roughness, tile, others);
  }
}

// A window in a wall: frame, pane, glazing bars and sill; shutters when given a material.
struct TWindowStyle {
  std::string Frame, Glass, Sill, Shutter;
  float Depth = 0.06f;
};

void Window(TMeshBuilder& mesh, const TWindowStyle& style, const TVector3& centre,
            const TVector3& outward, float width, float height) {
  const TVector3 n = Normalized(outward);
  const TVector3 right = Normalized(Cross(n, {0, 1, 0}));
  const TVector3 up{0, 1, 0};
  const float w = width / 2, h = height / 2;
  mesh.Panel(style.Frame, centre, right * w, up * h, n, style.Depth);
  mesh.Panel(style.Glass, centre + n * style.Depth, right * (w - 0.12f), up * (h - 0.12f), n,
             0.01f);
  const TVector3 front = centre + n * (style.Depth + 0.01f);
  mesh.Panel(style.Frame, front, right * 0.04f, up * (h - 0.12f), n, 0.03f);
  mesh.Panel(style.Frame, front + up * (h * 0.3f), right * (w - 0.12f), up * 0.04f, n, 0.03f);
  if (!style.Sill.empty())
    mesh.Panel(style.Sill, centre - up * (h + 0.05f), right * (w + 0.1f), up * 0.06f, n, 0.16f);
  if (!style.Shutter.empty())
    for (float side : {-1.0f, 1.0f})
      mesh.Panel(style.Shutter, centre + right * (side * (w + w / 2 + 0.05f)), right * (w / 2),
                 up * h, n, 0.05f);
}

}  // namespace

// A broadleaf tree about 12 cm high: a round crown of leaf clusters on a short trunk.
TContent Laubbaum(const std::string& path) {
  TModelPackage model(path);
  const std::string bark =
      model.Material("Rinde", {1, 1, 1}, model.Texture("Rinde", ModelTextures::Bark()));
  const std::string leaves =
      model.Material("Laub", {1, 1, 1}, model.Texture("Laub", ModelTextures::Foliage()));
  TMeshBuilder mesh;
  mesh.Lathe(bark, {{0.6f, 0}, {0.45f, 0.8f}, {0.36f, 4.0f}, {0.22f, 6.5f}, {0, 7.6f}}, 8, true);
  Branch(mesh, bark, {0, 4.4f, 0}, {1, 1.1f, 0.4f}, 2.8f, 0.17f, 0.06f);
  Branch(mesh, bark, {0, 4.8f, 0}, {-0.9f, 1.0f, -0.5f}, 2.7f, 0.16f, 0.06f);
  Branch(mesh, bark, {0, 5.2f, 0}, {-0.2f, 1, 1}, 2.4f, 0.14f, 0.05f);
  Clusters(mesh, leaves,
           {
               {{0, 8.2f, 0}, {3.4f, 2.9f, 3.4f}},
               {{0.3f, 10.3f, -0.2f}, {2.3f, 1.6f, 2.3f}},
               {{2.3f, 7.0f, 1.0f}, {2.4f, 2.0f, 2.2f}},
               {{-2.2f, 7.4f, -1.1f}, {2.4f, 2.1f, 2.3f}},
               {{-0.7f, 6.8f, 2.3f}, {2.2f, 1.8f, 2.0f}},
               {{0.9f, 6.9f, -2.4f}, {2.1f, 1.7f, 1.9f}},
               {{-1.4f, 9.4f, 1.3f}, {1.8f, 1.5f, 1.8f}},
               {{1.7f, 9.2f, -1.2f}, {1.8f, 1.5f, 1.7f}},
           },
           100, 0.25f, 3.0f);

  TKXModelSceneDecl scene;
  scene.Root = Root("Laubbaum", {model.Mesh("Laubbaum", mesh)});
  return model.Write(scene);
}

// A spruce about 14 cm high: tiers of drooping, star-shaped branch layers on a thin trunk.
TContent Nadelbaum(const std::string& path) {
  TModelPackage model(path);
  const std::string bark =
      model.Material("Rinde", {0.85f, 0.8f, 0.78f}, model.Texture("Rinde", ModelTextures::Bark()));
  const std::string needles =
      model.Material("Nadeln", {1, 1, 1}, model.Texture("Nadeln", ModelTextures::Needles()));
  TMeshBuilder mesh;
  mesh.Lathe(bark, {{0.35f, 0}, {0.28f, 3.0f}, {0.15f, 10.0f}, {0, 13.0f}}, 7, true);
  const struct {
    float Base, Radius, Height;
  } tiers[] = {{2.0f, 3.4f, 4.2f}, {4.2f, 2.9f, 3.8f},  {6.3f, 2.4f, 3.4f},
               {8.2f, 1.8f, 3.0f}, {10.0f, 1.2f, 2.6f}, {11.6f, 0.6f, 2.4f}};
  constexpr int POINTS = 11;
  int tierIndex = 0;
  for (const auto& tier : tiers) {
    const TVector3 apex{0, tier.Base + tier.Height, 0};
    const TVector3 under{0, tier.Base + 0.7f, 0};
    std::vector<TVector3> rim;
    for (int k = 0; k < 2 * POINTS; ++k) {
      // Branch tips alternate with the notches between them; each tier turned a little.
      const float angle =
          2 * PI * (static_cast<float>(k) + 0.37f * static_cast<float>(tierIndex)) / (2 * POINTS);
      const float r = tier.Radius * (k % 2 == 0 ? 1.0f : 0.72f);
      const float droop = k % 2 == 0 ? 0.0f : 0.35f;
      rim.push_back({r * std::cos(angle), tier.Base + droop, r * std::sin(angle)});
    }
    auto face = [&](const TVector3& a, const TVector3& b, const TVector3& c, float upward) {
      TVector3 n = Normalized(Cross(b - a, c - a));
      const TVector3 mid = (a + b + c) / 3;
      if (Dot(n, TVector3{mid.x, upward, mid.z}) < 0) n = -n;
      auto vertex = [&](const TVector3& p) {
        return TVertex{p, n, {(p.x + 0.5f * p.z) / 2.5f, (0.5f * p.z - p.y) / 2.5f}};
      };
      mesh.Triangle(needles, vertex(a), vertex(b), vertex(c));
    };
    for (size_t k = 0; k < rim.size(); ++k) {
      const TVector3& a = rim[k];
      const TVector3& b = rim[(k + 1) % rim.size()];
      face(apex, a, b, 1);
      face(under, a, b, -1);
    }
    ++tierIndex;
  }
  TKXModelSceneDecl scene;
  scene.Root = Root("Nadelbaum", {model.Mesh("Nadelbaum", mesh)});
  return model.Write(scene);
}

// A bush about 3 cm high and 3.5 cm across.
TContent Busch(const std::string& path) {
  TModelPackage model(path);
  const std::string leaves = model.Material("Laub", {0.95f, 1.05f, 0.85f},
                                            model.Texture("Laub", ModelTextures::Foliage()));
  TMeshBuilder mesh;
  Clusters(mesh, leaves,
           {
               {{0, 1.4f, 0}, {1.5f, 1.15f, 1.4f}},
               {{0.9f, 1.2f, 0.6f}, {1.0f, 0.95f, 1.0f}},
               {{-0.9f, 1.2f, -0.5f}, {1.1f, 1.0f, 1.0f}},
               {{0.2f, 2.2f, -0.3f}, {1.0f, 0.8f, 1.0f}},
               {{-0.4f, 1.1f, 1.0f}, {1.0f, 0.9f, 0.9f}},
               {{-0.5f, 2.1f, 0.5f}, {0.9f, 0.75f, 0.9f}},
           },
           200, 0.22f, 1.3f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Busch", {model.Mesh("Busch", mesh)});
  return model.Write(scene);
}

// A two-storey house 15 × 10 cm with a tiled gable roof (ridge along x), 12 cm to the
// chimney top; the entrance faces −z.
TContent Haus(const std::string& path) {
  TModelPackage model(path);
  const std::string plaster =
      model.Material("Putz", {1.0f, 0.92f, 0.78f}, model.Texture("Putz", ModelTextures::Plaster()));
  const std::string plinth = model.Material("Sockel", {0.55f, 0.53f, 0.5f});
  const std::string roof =
      model.Material("Dach", {1, 1, 1}, model.Texture("Dachziegel", ModelTextures::RoofTiles()));
  const std::string brick =
      model.Material("Kamin", {1, 1, 1}, model.Texture("Ziegel", ModelTextures::Brick()));
  const std::string dark = model.Material("Abdeckung", {0.3f, 0.3f, 0.3f});
  const TWindowStyle window{model.Material("Rahmen", {0.95f, 0.95f, 0.92f}),
                            model.Material("Glas", {0.16f, 0.2f, 0.27f}), plinth,
                            model.Material("Laden", {0.2f, 0.42f, 0.26f})};
  const TWindowStyle plain{window.Frame, window.Glass, plinth, {}};
  const std::string door = model.Material("Tuer", {0.5f, 0.3f, 0.17f},
                                          model.Texture("Bretter", ModelTextures::Boards()));

  constexpr float X = 7.4f, Z = 4.9f, EAVES = 7.0f, RIDGE = 11.0f;
  TMeshBuilder mesh;
  mesh.Box(plinth, {-7.5f, 0, -5.0f}, {7.5f, 0.6f, 5.0f}, 2.0f, bfMinB);
  mesh.Box(plaster, {-X, 0.6f, -Z}, {X, EAVES, Z}, 6.0f, bfMinB | bfMaxB);
  mesh.Prism(plaster, {{-X, EAVES, -Z}, {-X, EAVES, Z}, {-X, RIDGE, 0}}, {2 * X, 0, 0}, 6.0f);

  // Roof: two slabs on the slopes, reaching 0.7 cm beyond the eaves and the gables.
  for (float side : {-1.0f, 1.0f}) {
    const TVector3 eave{-8.0f, EAVES, side * Z};
    const TVector3 ridge{-8.0f, RIDGE, 0};
    const TVector3 slope = Normalized(ridge - eave);
    const TVector3 normal = Normalized({0, Z, side * (RIDGE - EAVES)});
    const TVector3 start = eave - slope * 0.7f;
    mesh.Block(roof, start, {16.0f, 0, 0}, ridge - start, normal * 0.25f, 3.0f);
  }
  mesh.Beam(roof, {-8.1f, RIDGE + 0.25f, 0}, {8.1f, RIDGE + 0.25f, 0}, 0.5f, 0.3f);
  mesh.Box(brick, {2.5f, 9.0f, 1.0f}, {3.3f, 12.3f, 1.8f}, 2.0f);
  mesh.Box(dark, {2.4f, 12.3f, 0.9f}, {3.4f, 12.5f, 1.9f});

  // Front (−z): door in the middle of the ground floor, shutters on every window.
  const float ground = 2.6f, upper = 5.3f;
  for (float x : {-5.0f, -2.2f, 4.6f})
    Window(mesh, window, {x, ground, -Z}, {0, 0, -1}, 1.3f, 1.7f);
  for (float x : {-5.0f, -2.2f, 1.0f, 4.6f})
    Window(mesh, window, {x, upper, -Z}, {0, 0, -1}, 1.3f, 1.7f);
  mesh.Panel(window.Frame, {1.0f, 2.0f, -Z}, {0.85f, 0, 0}, {0, 1.4f, 0}, {0, 0, -1}, 0.05f);
  mesh.Panel(door, {1.0f, 1.97f, -Z - 0.05f}, {0.72f, 0, 0}, {0, 1.32f, 0}, {0, 0, -1}, 0.04f, 2);
  mesh.Box(plinth, {-0.1f, 0, -5.5f}, {2.1f, 0.55f, -5.0f}, 2.0f, bfMinB);
  mesh.Box(dark, {-0.4f, 3.65f, -5.9f}, {2.4f, 3.8f, -Z});
  // Back (+z) and the gable ends.
  for (float x : {-4.5f, 0.0f, 4.5f})
    for (float y : {ground, upper}) Window(mesh, window, {x, y, Z}, {0, 0, 1}, 1.3f, 1.7f);
  for (float side : {-1.0f, 1.0f}) {
    for (float z : {-2.2f, 2.2f})
      for (float y : {ground, upper})
        Window(mesh, plain, {side * X, y, z}, {side, 0, 0}, 1.3f, 1.7f);
    Window(mesh, plain, {side * X, 8.5f, 0}, {side, 0, 0}, 0.9f, 1.0f);
  }

  TKXModelSceneDecl scene;
  scene.Root = Root("Haus", {model.Mesh("Haus", mesh)});
  return model.Write(scene);
}

// A light bulb 4 cm high standing on its screw base: the contact at y = 0, the glass on top.
TContent Lampe(const std::string& path) {
  TModelPackage model(path);
  const std::string glass = model.Material("Glas", {1.9f, 1.8f, 1.35f});
  const std::string metal = model.Material("Sockel", {0.74f, 0.74f, 0.7f});
  const std::string contact = model.Material("Kontakt", {0.1f, 0.1f, 0.1f});
  TMeshBuilder mesh;
  mesh.Lathe(contact, {{0, 0}, {0.2f, 0}, {0.27f, 0.12f}, {0.32f, 0.26f}, {0, 0.26f}}, 16, false);
  std::vector<TProfilePoint> thread{{0, 0.26f}, {0.48f, 0.26f}};
  for (int i = 0; i < 5; ++i) {
    const float y = 0.32f + 0.2f * static_cast<float>(i);
    thread.push_back({0.56f, y + 0.05f});
    thread.push_back({0.48f, y + 0.15f});
  }
  thread.insert(thread.end(), {{0.5f, 1.35f}, {0.6f, 1.4f}, {0.6f, 1.58f}, {0, 1.58f}});
  mesh.Lathe(metal, thread, 16, false);
  // Pear shape: a narrow neck flowing into a ball of radius 1.2 about y = 2.75.
  std::vector<TProfilePoint> bulb{{0.42f, 1.5f}, {0.47f, 1.65f}};
  for (int degrees = -55; degrees < 90; degrees += 15) {
    const float a = static_cast<float>(degrees) * PI / 180;
    bulb.push_back({1.2f * std::cos(a), 2.75f + 1.2f * std::sin(a)});
  }
  bulb.push_back({0, 3.95f});
  mesh.Lathe(glass, bulb, 16, true);
  TKXModelSceneDecl scene;
  scene.Root = Root("Lampe", {model.Mesh("Lampe", mesh)});
  return model.Write(scene);
}

// The camera the user places: a cine camera with two film reels on top and a lens towards +z,
// its eye at the origin. Built at ten times its size; the program shows it at a tenth.
TContent Kamera(const std::string& path) {
  TModelPackage model(path);
  const std::string body = model.Material("Gehaeuse", {0.16f, 0.16f, 0.18f});
  const std::string trim = model.Material("Blende", {0.55f, 0.55f, 0.58f});
  const std::string glass = model.Material("Linse", {0.25f, 0.45f, 0.8f});
  TMeshBuilder mesh;
  mesh.Box(body, {-5, -4.5f, -16}, {5, 4.5f, -2});
  // The lens: a ring holder, the barrel widening into a hood, the glass set back in it.
  mesh.Rod(trim, {0, 0, -2}, {0, 0, -0.5f}, {{0, 0}, {3.4f, 0}, {3.4f, 1}, {0, 1}}, 20);
  mesh.Rod(body, {0, 0, -0.5f}, {0, 0, 4}, {{0, 0}, {2.6f, 0}, {2.6f, 0.6f}, {3.3f, 1}, {0, 1}},
           20);
  mesh.Rod(glass, {0, 0, 3.4f}, {0, 0, 3.6f}, {{0, 0}, {2.9f, 0}, {2.9f, 1}, {0, 1}}, 20);
  // Film reels, front and back, on short posts.
  for (const float z : {-5.5f, -12.5f}) {
    mesh.Cylinder(trim, {0, 4.5f, z}, {0, 5.5f, z}, 0.8f, 8);
    mesh.Cylinder(body, {-1.2f, 9, z}, {1.2f, 9, z}, 3.6f, 24);
    mesh.Cylinder(trim, {-1.4f, 9, z}, {1.4f, 9, z}, 0.7f, 8);
  }
  // Viewfinder on the left side and a grip below.
  mesh.Box(trim, {-6.2f, 1, -15}, {-5, 3, -9});
  mesh.Box(body, {-1.5f, -9, -10}, {1.5f, -4.5f, -7});
  TKXModelSceneDecl scene;
  scene.Root = Root("Kamera", {model.Mesh("Kamera", mesh)});
  return model.Write(scene);
}

namespace {

// One hall of the engine shed: x −12.49..12.49, z −4.62..4.62, open towards +x. The program
// joins halls at the back corners (−12.49, 0, ±4.62).
constexpr float HALL_X = 12.49f, HALL_Z = 4.62f, WALL = 0.35f, EAVES = 8.0f, RIDGE = 9.6f;
// The door opening: z −2.75..2.75, 7 cm high; the doors hang in it, their hinges 0.14 cm behind
// the front so that nothing of them stands out of the outline when closed.
constexpr float OPENING = 2.75f, OPENING_HEIGHT = 7.0f, HINGE_X = HALL_X - 0.14f;
// The joint piece is stretched in z by twice the bend angle B and only there, so it can fit the
// gap exactly for one angle: the program's default of 25°. Its far corners land on the halls'
// front corners at that angle; its sides open at tan(B/2) / (2B) ≤ 0.256 up to B = 30°, so they
// close the gap (overlapping the walls by a hair at small angles) and never leave a slit.
constexpr float JOINT_DEFAULT_BEND = 25 * PI / 180, JOINT_SLOPE = 0.256f;

// One door leaf hanging from its hinge at the node origin (y = mid height), reaching 2.73 cm
// towards the middle of the opening (-side · z); braced and glazed on its outer face (+x).
void DoorLeaf(TMeshBuilder& mesh, float side, const std::string& boards, const std::string& iron,
              const std::string& glass) {
  const float half = OPENING_HEIGHT / 2, width = OPENING - 0.02f;
  auto z = [side](float across) { return -side * across; };
  mesh.Box(boards, {-0.06f, -half, std::min(z(0.02f), z(width))},
           {0.06f, half - 0.05f, std::max(z(0.02f), z(width))}, 2.0f);
  const TVector3 out{1, 0, 0};
  const float face = 0.06f;
  const float mid = (0.02f + width) / 2, span = (width - 0.02f) / 2;
  for (float y : {-half + 0.35f, -0.3f, half - 0.4f})
    mesh.Panel(boards, {face, y, z(mid)}, {0, 0, span - 0.1f}, {0, 0.16f, 0}, out, 0.05f, 2.0f);
  for (float y : {-half + 0.5f, -0.5f, half - 0.7f})
    mesh.Panel(iron, {face + 0.05f, y, z(0.7f)}, {0, 0, 0.6f}, {0, 0.06f, 0}, out, 0.02f);
  // Braces from low at the hinge side up to the far side, in the lower two panels.
  mesh.Beam(boards, {face + 0.025f, -half + 0.5f, z(0.25f)},
            {face + 0.025f, -0.45f, z(width - 0.25f)}, 0.22f, 0.05f, out);
  // Two panes in the upper panel.
  for (float across : {width * 0.3f, width * 0.72f})
    mesh.Panel(glass, {face, 1.6f, z(across)}, {0, 0, width * 0.17f}, {0, 0.9f, 0}, out, 0.01f);
}

}  // namespace

// One hall of an engine shed: brick walls, tar-paper gable roof with a smoke vent, tall steel
// windows, and a pair of doors that swing outwards (TorANIM0 at +z, TorANIM1 at −z).
TContent Lokschuppen(const std::string& path) {
  TModelPackage model(path);
  const std::string brick =
      model.Material("Ziegel", {1, 1, 1}, model.Texture("Ziegel", ModelTextures::Brick()));
  const std::string roof =
      model.Material("Dach", {1, 1, 1}, model.Texture("Dachpappe", ModelTextures::TarPaper()));
  const std::string stone = model.Material("Sandstein", {0.84f, 0.77f, 0.62f});
  const std::string glass = model.Material("Glas", {0.15f, 0.18f, 0.21f});
  const std::string steel = model.Material("Sprossen", {0.3f, 0.32f, 0.31f});
  const std::string vent = model.Material("Rauchabzug", {0.22f, 0.22f, 0.22f});
  const std::string boards = model.Material("Tor", {0.26f, 0.42f, 0.3f},
                                            model.Texture("Bretter", ModelTextures::Boards()));
  const std::string iron = model.Material("Beschlag", {0.08f, 0.08f, 0.08f});

  constexpr float X = HALL_X, Z = HALL_Z, T = WALL;
  TMeshBuilder hall;
  // Walls: back, sides, and the front around the opening.
  hall.Box(brick, {-X, 0, -Z}, {-X + T, EAVES, Z}, 2.0f, bfMinB);
  hall.Prism(brick, {{-X, EAVES, -Z}, {-X, EAVES, Z}, {-X, RIDGE, 0}}, {T, 0, 0}, 2.0f);
  for (float side : {-1.0f, 1.0f}) {
    hall.Box(brick, {-X + T, 0, side > 0 ? Z - T : -Z}, {X, EAVES, side > 0 ? Z : -Z + T}, 2.0f,
             bfMinB);
    hall.Box(brick, {X - T, 0, side > 0 ? OPENING : -Z + T},
             {X, EAVES, side > 0 ? Z - T : -OPENING}, 2.0f, bfMinB);
  }
  hall.Box(brick, {X - T, OPENING_HEIGHT, -OPENING}, {X, EAVES, OPENING}, 2.0f);
  hall.Prism(brick, {{X - T, EAVES, -Z}, {X - T, EAVES, Z}, {X - T, RIDGE, 0}}, {T, 0, 0}, 2.0f);

  // Roof slabs from the eaves to the ridge, kept within the outline: their outer edge ends
  // exactly above the wall face.
  for (float side : {-1.0f, 1.0f}) {
    const TVector3 toRidge{0, RIDGE - EAVES, -side * Z};
    const TVector3 thickness = Normalized({0, Z, side * (RIDGE - EAVES)}) * 0.15f;
    const TVector3 start{-X, EAVES, side * Z - thickness.z};
    hall.Block(roof, start, {2 * X, 0, 0}, toRidge, thickness, 3.0f);
  }
  // Smoke vent along the ridge: a louvred box under a small gable roof.
  hall.Box(vent, {-9.0f, RIDGE - 0.2f, -0.6f}, {9.0f, RIDGE + 0.45f, 0.6f});
  for (float x = -8.4f; x < 9.0f; x += 0.6f)
    for (float side : {-1.0f, 1.0f})
      hall.Panel(roof, {x, RIDGE + 0.22f, side * 0.6f}, {0.05f, 0, 0}, {0, 0.18f, 0}, {0, 0, side},
                 0.03f);
  hall.Prism(
      roof,
      {{-9.2f, RIDGE + 0.45f, -0.85f}, {-9.2f, RIDGE + 0.45f, 0.85f}, {-9.2f, RIDGE + 0.8f, 0}},
      {18.4f, 0, 0}, 3.0f);

  // Steel windows: a pane with a grid of bars, sandstone sill and lintel.
  auto window = [&](const TVector3& centre, const TVector3& outward, float width, float height) {
    const TVector3 n = Normalized(outward);
    const TVector3 right = Normalized(Cross(n, {0, 1, 0}));
    const TVector3 up{0, 1, 0};
    hall.Panel(glass, centre, right * (width / 2), up * (height / 2), n, 0.015f);
    for (int i = 1; i < 4; ++i) {
      const float f = static_cast<float>(i) / 4 - 0.5f;
      hall.Panel(steel, centre + right * (f * width) + n * 0.015f, right * 0.035f,
                 up * (height / 2), n, 0.02f);
    }
    for (int i = 1; i < 5; ++i) {
      const float f = static_cast<float>(i) / 5 - 0.5f;
      hall.Panel(steel, centre + up * (f * height) + n * 0.015f, right * (width / 2), up * 0.035f,
                 n, 0.02f);
    }
    hall.Panel(stone, centre - up * (height / 2 + 0.1f), right * (width / 2 + 0.15f), up * 0.1f, n,
               0.04f);
    hall.Panel(stone, centre + up * (height / 2 + 0.15f), right * (width / 2 + 0.15f), up * 0.15f,
               n, 0.03f);
  };
  for (float z : {-2.2f, 2.2f}) window({-X, 4.3f, z}, {-1, 0, 0}, 2.0f, 3.8f);
  for (float side : {-1.0f, 1.0f})
    for (float x : {-7.5f, -1.5f, 4.5f}) window({x, 5.0f, side * Z}, {0, 0, side}, 2.4f, 2.6f);
  window({X, 8.35f, 0}, {1, 0, 0}, 1.2f, 0.7f);
  // Sandstone frame of the opening.
  for (float side : {-1.0f, 1.0f})
    hall.Panel(stone, {X, OPENING_HEIGHT / 2, side * (OPENING + 0.2f)}, {0, 0, 0.2f},
               {0, OPENING_HEIGHT / 2, 0}, {1, 0, 0}, 0.04f);
  hall.Panel(stone, {X, OPENING_HEIGHT + 0.25f, 0}, {0, 0, OPENING + 0.4f}, {0, 0.25f, 0},
             {1, 0, 0}, 0.04f);

  TMeshBuilder leaves[2];
  DoorLeaf(leaves[0], 1, boards, iron, glass);
  DoorLeaf(leaves[1], -1, boards, iron, glass);

  TKXModelSceneDecl scene;
  scene.Root = Root("Lokschuppen", {model.Mesh("Halle", hall)});
  const char* names[2] = {"TorANIM0", "TorANIM1"};
  for (int i = 0; i < 2; ++i) {
    TKXModelNodeDecl door;
    door.Name = names[i];
    door.Position = {HINGE_X, OPENING_HEIGHT / 2, (i == 0 ? 1 : -1) * OPENING};
    door.Entities = {model.Mesh(std::string("Tor") + char('0' + i), leaves[i])};
    scene.Root.Children.push_back(door);
  }
  // Outwards: the leaf hanging at +z turns its free edge from −z round to +x, the other one
  // the other way.
  model.Animation("Tore", {{names[0],
                            [](float p) {
                              return Rotation({0, 1, 0}, -90 * p);
                            }},
                           {names[1], [](float p) {
                              return Rotation({0, 1, 0}, 90 * p);
                            }}});
  scene.Animations = {"Tore.kxanim"};
  return model.Write(scene);
}

// The wedge between two halls turned against each other about their shared back corner. It
// stands at that corner and runs along +x over the hall's length, filling the gap up to the
// eaves; before the program's stretch in z its sides open at ±0.256 · x. Its front is a shallow
// point in the middle, continuing the halls' fronts at the default angle.
TContent LokschuppenVerbindung(const std::string& path) {
  TModelPackage model(path);
  const std::string brick =
      model.Material("Ziegel", {1, 1, 1}, model.Texture("Ziegel", ModelTextures::Brick()));
  const std::string roof =
      model.Material("Dach", {1, 1, 1}, model.Texture("Dachpappe", ModelTextures::TarPaper()));
  constexpr float L = 2 * HALL_X;
  const float reach = L * std::cos(JOINT_DEFAULT_BEND / 2), half = JOINT_SLOPE * reach;
  const TVector3 apex{0, 0, 0}, left{reach, 0, -half}, right{reach, 0, half}, front{L, 0, 0};
  const TVector3 up{0, EAVES, 0};
  TMeshBuilder mesh;
  mesh.Polygon(brick, {apex, left, left + up, apex + up}, {-JOINT_SLOPE, 0, -1}, 2.0f);
  mesh.Polygon(brick, {apex, right, right + up, apex + up}, {-JOINT_SLOPE, 0, 1}, 2.0f);
  mesh.Polygon(brick, {left, front, front + up, left + up}, {1, 0, -0.1f}, 2.0f);
  mesh.Polygon(brick, {right, front, front + up, right + up}, {1, 0, 0.1f}, 2.0f);
  mesh.Polygon(roof, {apex + up, left + up, front + up, right + up}, {0, 1, 0}, 3.0f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Verbindung", {model.Mesh("Verbindung", mesh)});
  return model.Write(scene);
}

// ---------------------------------------------------------------------------------------------
// Further buildings, road vehicles, rocks, fences, figures and a street lamp. Sizes in H0 cm.

namespace {

// A gabled building: walls X × Z (half sizes) up to the eaves, ridge along x, windows in rows on
// the long sides and the gables, a door in the middle of the front (−z).
struct THouseSpec {
  const char* Name;
  float X, Z, Eaves, Ridge;
  TColor Wall;
  bool BrickWalls;
  TColor Roof;
  int Columns;  // windows per row on the long sides
  TColor Shutters;
  bool HasShutters;
};

struct THouseMaterials {
  std::string Wall, Plinth, Roof, Dark;
  TWindowStyle Window, Plain;
  std::string Door;
};

THouseMaterials HouseMaterials(TModelPackage& model, const THouseSpec& spec) {
  THouseMaterials m;
  m.Wall = spec.BrickWalls
               ? model.Material("Mauer", spec.Wall, model.Texture("Ziegel", ModelTextures::Brick()))
               : model.Material("Putz", spec.Wall, model.Texture("Putz", ModelTextures::Plaster()));
  m.Plinth = model.Material("Sockel", {0.55f, 0.53f, 0.5f});
  m.Roof =
      model.Material("Dach", spec.Roof, model.Texture("Dachziegel", ModelTextures::RoofTiles()));
  m.Dark = model.Material("Abdeckung", {0.3f, 0.3f, 0.3f});
  m.Window = {model.Material("Rahmen", {0.95f, 0.95f, 0.92f}),
              model.Material("Glas", {0.16f, 0.2f, 0.27f}), m.Plinth,
              spec.HasShutters ? model.Material("Laden", spec.Shutters) : std::string()};
  m.Plain = {m.Window.Frame, m.Window.Glass, m.Plinth, {}};
  m.Door = model.Material("Tuer", {0.5f, 0.3f, 0.17f},
                          model.Texture("Bretter", ModelTextures::Boards()));
  return m;
}

void GabledBody(TMeshBuilder& mesh, const THouseSpec& s, const THouseMaterials& m) {
  const float X = s.X, Z = s.Z;
  mesh.Box(m.Plinth, {-X - 0.1f, 0, -Z - 0.1f}, {X + 0.1f, 0.6f, Z + 0.1f}, 2.0f, bfMinB);
  mesh.Box(m.Wall, {-X, 0.6f, -Z}, {X, s.Eaves, Z}, 6.0f, bfMinB | bfMaxB);
  mesh.Prism(m.Wall, {{-X, s.Eaves, -Z}, {-X, s.Eaves, Z}, {-X, s.Ridge, 0}}, {2 * X, 0, 0}, 6.0f);
  for (float side : {-1.0f, 1.0f}) {
    const TVector3 eave{-X - 0.6f, s.Eaves, side * Z};
    const TVector3 ridge{-X - 0.6f, s.Ridge, 0};
    const TVector3 slope = Normalized(ridge - eave);
    const TVector3 normal = Normalized({0, Z, side * (s.Ridge - s.Eaves)});
    const TVector3 start = eave - slope * 0.7f;
    mesh.Block(m.Roof, start, {2 * X + 1.2f, 0, 0}, ridge - start, normal * 0.25f, 3.0f);
  }
  mesh.Beam(m.Roof, {-X - 0.7f, s.Ridge + 0.25f, 0}, {X + 0.7f, s.Ridge + 0.25f, 0}, 0.5f, 0.3f);
  // Windows: rows every 2.7 cm of storey up to the eaves.
  const int storeys = std::max(1, static_cast<int>((s.Eaves - 0.6f) / 2.7f));
  for (int row = 0; row < storeys; ++row) {
    const float y = 2.3f + 2.7f * static_cast<float>(row);
    for (int c = 0; c < s.Columns; ++c) {
      const float x = -X + (2 * X) * (static_cast<float>(c) + 0.5f) / static_cast<float>(s.Columns);
      const bool door = row == 0 && c == s.Columns / 2;
      if (!door) Window(mesh, m.Window, {x, y, -Z}, {0, 0, -1}, 1.2f, 1.6f);
      Window(mesh, m.Window, {x, y, Z}, {0, 0, 1}, 1.2f, 1.6f);
    }
    for (float side : {-1.0f, 1.0f})
      for (float z : {-Z / 2, Z / 2})
        Window(mesh, m.Plain, {side * X, y, z}, {side, 0, 0}, 1.1f, 1.5f);
  }
  const float doorX =
      -X + (2 * X) * (static_cast<float>(s.Columns / 2) + 0.5f) / static_cast<float>(s.Columns);
  mesh.Panel(m.Window.Frame, {doorX, 1.9f, -Z}, {0.8f, 0, 0}, {0, 1.3f, 0}, {0, 0, -1}, 0.05f);
  mesh.Panel(m.Door, {doorX, 1.87f, -Z - 0.05f}, {0.68f, 0, 0}, {0, 1.24f, 0}, {0, 0, -1}, 0.04f,
             2);
  mesh.Box(m.Plinth, {doorX - 1.0f, 0, -Z - 0.6f}, {doorX + 1.0f, 0.5f, -Z}, 2.0f, bfMinB);
}

TContent House(const std::string& path, const THouseSpec& spec) {
  TModelPackage model(path);
  const THouseMaterials m = HouseMaterials(model, spec);
  TMeshBuilder mesh;
  GabledBody(mesh, spec, m);
  const std::string brick =
      model.Material("Kamin", {1, 1, 1}, model.Texture("Kaminziegel", ModelTextures::Brick()));
  const float cx = spec.X * 0.4f;
  const float h = spec.Eaves + (spec.Ridge - spec.Eaves) * 0.6f;
  mesh.Box(brick, {cx - 0.4f, h - 1.5f, spec.Z * 0.15f},
           {cx + 0.4f, spec.Ridge + 1.2f, spec.Z * 0.15f + 0.8f}, 2.0f);
  TKXModelSceneDecl scene;
  scene.Root = Root(spec.Name, {model.Mesh(spec.Name, mesh)});
  return model.Write(scene);
}

}  // namespace

TContent Stadthaus(const std::string& path) {
  return House(path, {"Stadthaus",
                      6.0f,
                      5.5f,
                      11.5f,
                      15.0f,
                      {1, 1, 1},
                      true,
                      {0.75f, 0.72f, 0.72f},
                      4,
                      {},
                      false});
}
TContent Bauernhaus(const std::string& path) {
  return House(path, {"Bauernhaus",
                      10.0f,
                      6.5f,
                      4.0f,
                      11.0f,
                      {1.0f, 0.96f, 0.88f},
                      false,
                      {1, 0.9f, 0.85f},
                      6,
                      {0.45f, 0.18f, 0.12f},
                      true});
}
TContent Siedlungshaus(const std::string& path) {
  return House(path, {"Siedlungshaus",
                      5.0f,
                      4.2f,
                      4.0f,
                      8.5f,
                      {0.95f, 0.88f, 0.62f},
                      false,
                      {0.7f, 0.65f, 0.68f},
                      3,
                      {0.15f, 0.3f, 0.45f},
                      true});
}
TContent Mehrfamilienhaus(const std::string& path) {
  return House(path, {"Mehrfamilienhaus",
                      9.0f,
                      5.5f,
                      9.0f,
                      13.5f,
                      {0.82f, 0.9f, 0.95f},
                      false,
                      {1, 1, 1},
                      6,
                      {0.3f, 0.3f, 0.3f},
                      true});
}

// The station building: two storeys, 30 × 11 cm, with a platform canopy on the track side (+z).
TContent Bahnhof(const std::string& path) {
  TModelPackage model(path);
  const THouseSpec spec{
      "Bahnhof", 15.0f, 5.5f, 6.2f, 10.5f, {0.96f, 0.86f, 0.72f}, false, {0.72f, 0.5f, 0.45f},
      8,         {},    false};
  const THouseMaterials m = HouseMaterials(model, spec);
  TMeshBuilder mesh;
  GabledBody(mesh, spec, m);
  const std::string steel = model.Material("Stahl", {0.2f, 0.3f, 0.25f});
  const std::string sign = model.Material("Schild", {0.1f, 0.2f, 0.55f});
  // Canopy on posts over the platform side.
  mesh.Box(m.Dark, {-14.0f, 4.1f, 5.5f}, {14.0f, 4.3f, 10.5f});
  for (int i = 0; i <= 4; ++i)
    mesh.Cylinder(steel, {-12.0f + 6.0f * i, 0, 9.8f}, {-12.0f + 6.0f * i, 4.1f, 9.8f}, 0.15f, 8);
  mesh.Panel(sign, {0, 6.6f, -5.5f}, {3.5f, 0, 0}, {0, 0.45f, 0}, {0, 0, -1}, 0.05f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Bahnhof", {model.Mesh("Bahnhof", mesh)});
  return model.Write(scene);
}

// A signal box: brick ground floor, the glazed operating room above, a hipped roof.
TContent Stellwerk(const std::string& path) {
  TModelPackage model(path);
  const std::string brick =
      model.Material("Mauer", {1, 1, 1}, model.Texture("Ziegel", ModelTextures::Brick()));
  const std::string wood = model.Material("Holz", {0.85f, 0.8f, 0.65f},
                                          model.Texture("Bretter", ModelTextures::Boards()));
  const std::string glass = model.Material("Glas", {0.16f, 0.2f, 0.27f});
  const std::string roof = model.Material("Dach", {0.6f, 0.6f, 0.65f},
                                          model.Texture("Dachziegel", ModelTextures::RoofTiles()));
  const std::string stair = model.Material("Treppe", {0.3f, 0.3f, 0.3f});
  TMeshBuilder mesh;
  mesh.Box(brick, {-4.5f, 0, -3.0f}, {4.5f, 4.0f, 3.0f}, 6.0f, bfMinB);
  mesh.Box(wood, {-4.7f, 4.0f, -3.2f}, {4.7f, 7.0f, 3.2f}, 3.0f, bfMinB);
  for (float s : {-1.0f, 1.0f})
    for (int i = 0; i < 5; ++i)
      mesh.Panel(glass, {-3.6f + 1.8f * i, 5.7f, s * 3.2f}, {0.75f, 0, 0}, {0, 0.9f, 0}, {0, 0, s},
                 0.02f);
  // Hipped roof as a prism with sloped ends.
  mesh.Prism(roof, {{-5.3f, 7.0f, -3.8f}, {-5.3f, 7.0f, 3.8f}, {-5.3f, 9.0f, 0}}, {10.6f, 0, 0},
             3.0f);
  for (int i = 0; i < 8; ++i)
    mesh.Box(stair, {4.5f + 0.0f, 0.5f * i, -3.0f + 0.5f * i},
             {5.8f, 0.5f * i + 0.12f, -2.5f + 0.5f * i});
  TKXModelSceneDecl scene;
  scene.Root = Root("Stellwerk", {model.Mesh("Stellwerk", mesh)});
  return model.Write(scene);
}

// A platform 40 cm long, 5 cm wide, 0.9 cm high (76 cm), with a white edge line on the track side.
TContent Bahnsteig(const std::string& path) {
  TModelPackage model(path);
  const std::string slab =
      model.Material("Belag", {1, 1, 1}, model.Texture("Pflaster", ModelTextures::Plaster()));
  const std::string edge = model.Material("Kante", {0.92f, 0.92f, 0.9f});
  const std::string wall = model.Material("Mauer", {0.6f, 0.58f, 0.55f});
  TMeshBuilder mesh;
  mesh.Box(wall, {-20.0f, 0, -2.5f}, {20.0f, 0.8f, 2.5f}, 0, bfMinB);
  mesh.Box(slab, {-20.0f, 0.8f, -2.5f}, {20.0f, 0.9f, 2.5f}, 4.0f, bfMinB);
  mesh.Panel(edge, {0, 0.9f, 2.3f}, {20.0f, 0, 0}, {0, 0, 0.06f}, {0, 1, 0}, 0.005f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Bahnsteig", {model.Mesh("Bahnsteig", mesh)});
  return model.Write(scene);
}

// A village church: nave 20 × 10 cm and a west tower with a spire 38 cm high.
TContent Kirche(const std::string& path) {
  TModelPackage model(path);
  const THouseSpec spec{
      "Kirche", 10.0f, 5.0f, 9.0f, 15.0f, {0.98f, 0.96f, 0.9f}, false, {0.75f, 0.55f, 0.5f},
      4,        {},    false};
  const THouseMaterials m = HouseMaterials(model, spec);
  TMeshBuilder mesh;
  GabledBody(mesh, spec, m);
  const std::string spire = model.Material("Turmhelm", {0.3f, 0.45f, 0.38f});
  const std::string clock = model.Material("Uhr", {0.95f, 0.95f, 0.9f});
  mesh.Box(m.Wall, {-14.0f, 0, -3.0f}, {-8.0f, 24.0f, 3.0f}, 6.0f, bfMinB);
  // Four-sided spire.
  const TVector3 tip{-11.0f, 38.0f, 0};
  const TVector3 base[4] = {
      {-14.2f, 24.0f, -3.2f}, {-7.8f, 24.0f, -3.2f}, {-7.8f, 24.0f, 3.2f}, {-14.2f, 24.0f, 3.2f}};
  for (int i = 0; i < 4; ++i) {
    const TVector3 a = base[i], b = base[(i + 1) % 4];
    const TVector3 mid = (a + b) * 0.5f;
    const TVector3 out = Normalized(TVector3{mid.x + 11.0f, 0, mid.z}) + TVector3{0, 0.2f, 0};
    mesh.Polygon(spire, {a, b, tip}, out);
  }
  for (float s : {-1.0f, 1.0f})
    mesh.Cylinder(clock, {-11.0f, 20.0f, s * 3.0f}, {-11.0f, 20.0f, s * 3.08f}, 1.3f, 20);
  TKXModelSceneDecl scene;
  scene.Root = Root("Kirche", {model.Mesh("Kirche", mesh)});
  return model.Write(scene);
}

// A brick factory hall 30 × 16 cm with a sawtooth roof and a 35 cm chimney.
TContent Fabrik(const std::string& path) {
  TModelPackage model(path);
  const std::string brick =
      model.Material("Mauer", {1, 1, 1}, model.Texture("Ziegel", ModelTextures::Brick()));
  const std::string roof = model.Material("Dach", {0.35f, 0.35f, 0.37f},
                                          model.Texture("Teerpappe", ModelTextures::TarPaper()));
  const std::string glass = model.Material("Glas", {0.3f, 0.38f, 0.42f});
  const std::string gate = model.Material("Tor", {0.25f, 0.35f, 0.45f});
  TMeshBuilder mesh;
  mesh.Box(brick, {-15.0f, 0, -8.0f}, {15.0f, 8.0f, 8.0f}, 6.0f, bfMinB | bfMaxB);
  for (int i = 0; i < 4; ++i) {
    const float z0 = -8.0f + 4.0f * i;
    mesh.Prism(roof, {{-15.0f, 8.0f, z0}, {-15.0f, 8.0f, z0 + 4.0f}, {-15.0f, 11.0f, z0 + 4.0f}},
               {30.0f, 0, 0}, 3.0f);
    mesh.Panel(glass, {0, 9.5f, z0 + 4.0f}, {14.5f, 0, 0}, {0, 1.4f, 0}, {0, 0, 1}, 0.02f);
  }
  for (float s : {-1.0f, 1.0f})
    for (int i = 0; i < 6; ++i)
      mesh.Panel(glass, {-12.5f + 5.0f * i, 4.5f, s * 8.0f}, {1.5f, 0, 0}, {0, 2.0f, 0}, {0, 0, s},
                 0.03f);
  mesh.Panel(gate, {15.0f, 2.5f, 0}, {0, 0, 3.0f}, {0, 2.5f, 0}, {1, 0, 0}, 0.05f);
  mesh.Rod(brick, {-12.0f, 0, -5.0f}, {-12.0f, 35.0f, -5.0f}, {{1.4f, 0}, {0.9f, 1}, {0, 1}}, 16);
  TKXModelSceneDecl scene;
  scene.Root = Root("Fabrik", {model.Mesh("Fabrik", mesh)});
  return model.Write(scene);
}

// A steel girder bridge for one track: 36 cm long along z, the deck top at 0 (the track lies on
// it), on two stone abutments reaching 12 cm down.
TContent Bruecke(const std::string& path) {
  TModelPackage model(path);
  const std::string steel = model.Material("Stahl", {0.2f, 0.3f, 0.22f});
  const std::string stone = model.Material("Stein", {0.7f, 0.66f, 0.6f},
                                           model.Texture("Mauerwerk", ModelTextures::Brick()));
  TMeshBuilder mesh;
  for (float s : {-1.0f, 1.0f}) {
    mesh.Box(steel, {s * 2.6f - 0.15f, -2.2f, -18.0f}, {s * 2.6f + 0.15f, 0.8f, 18.0f});
    for (int i = -6; i <= 6; ++i)
      mesh.Box(steel, {s * 2.6f - 0.25f, -2.2f, i * 2.8f - 0.08f},
               {s * 2.6f + 0.25f, 0.8f, i * 2.8f + 0.08f});
  }
  mesh.Box(steel, {-2.6f, -0.2f, -18.0f}, {2.6f, 0, 18.0f});
  for (float e : {-1.0f, 1.0f})
    mesh.Box(stone, {-4.0f, -12.0f, e > 0 ? 16.0f : -20.0f}, {4.0f, -2.2f, e > 0 ? 20.0f : -16.0f},
             3.0f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Bruecke", {model.Mesh("Bruecke", mesh)});
  return model.Write(scene);
}

// A stone tunnel portal for one track: a wall 14 cm wide and 10 cm high with an arched opening
// 5.4 cm wide and 7 cm high; the track runs through along z.
TContent Tunnelportal(const std::string& path) {
  TModelPackage model(path);
  const std::string stone = model.Material("Stein", {0.75f, 0.7f, 0.62f},
                                           model.Texture("Mauerwerk", ModelTextures::Brick()));
  const std::string dark = model.Material("Dunkel", {0.05f, 0.05f, 0.05f});
  TMeshBuilder mesh;
  constexpr float HALF = 2.7f, SPRING = 4.3f;
  // The wall around the opening in vertical strips following the arch.
  constexpr int N = 12;
  for (int i = 0; i < N; ++i) {
    const float a0 = PI * i / N, a1 = PI * (i + 1) / N;
    const TVector3 p0{-HALF * std::cos(a0), SPRING + HALF * std::sin(a0), 0};
    const TVector3 p1{-HALF * std::cos(a1), SPRING + HALF * std::sin(a1), 0};
    mesh.Prism(stone, {p0, p1, {p1.x, 10.0f, 0}, {p0.x, 10.0f, 0}}, {0, 0, 1.2f}, 3.0f);
    // The vault's dark inside.
    mesh.Polygon(dark,
                 {p0 + TVector3{0, 0, 1.2f}, p1 + TVector3{0, 0, 1.2f}, p1 + TVector3{0, 0, 12.0f},
                  p0 + TVector3{0, 0, 12.0f}},
                 {-(p0.x + p1.x), -(p0.y + p1.y - 2 * SPRING), 0});
  }
  for (float s : {-1.0f, 1.0f}) {
    mesh.Box(stone, {s > 0 ? HALF : -7.0f, 0, 0}, {s > 0 ? 7.0f : -HALF, 10.0f, 1.2f}, 3.0f,
             bfMinB);
    mesh.Polygon(dark,
                 {{s * HALF, 0, 1.2f},
                  {s * HALF, SPRING, 1.2f},
                  {s * HALF, SPRING, 12.0f},
                  {s * HALF, 0, 12.0f}},
                 {-s, 0, 0});
  }
  mesh.Box(stone, {-7.4f, 10.0f, -0.2f}, {7.4f, 10.6f, 1.4f}, 3.0f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Tunnelportal", {model.Mesh("Tunnelportal", mesh)});
  return model.Write(scene);
}

namespace {

// A road vehicle along x on four wheels: body colour, length, width, heights of the body and of
// the cabin or box above it.
struct TRoadVehicle {
  const char* Name;
  TColor Body;
  float Length, Width, Sill, Top;      // the lower body from Sill to Top
  float CabinFrom, CabinTo, CabinTop;  // the upper part along x and its roof
  float Wheel;
};

TContent RoadVehicle(const std::string& path, const TRoadVehicle& v) {
  TModelPackage model(path);
  const std::string body = model.Material("Lack", v.Body);
  const std::string glass = model.Material("Glas", {0.12f, 0.15f, 0.2f});
  const std::string tyre = model.Material("Reifen", {0.05f, 0.05f, 0.05f});
  const std::string light = model.Material("Scheinwerfer", {1.8f, 1.8f, 1.5f});
  TMeshBuilder mesh;
  const float hx = v.Length / 2, hz = v.Width / 2;
  mesh.Box(body, {-hx, v.Sill, -hz}, {hx, v.Top, hz});
  mesh.Box(body, {v.CabinFrom, v.Top, -hz + 0.05f}, {v.CabinTo, v.CabinTop, hz - 0.05f});
  for (float s : {-1.0f, 1.0f})
    mesh.Panel(glass,
               {(v.CabinFrom + v.CabinTo) / 2, (v.Top + v.CabinTop) / 2 + 0.05f, s * (hz - 0.05f)},
               {(v.CabinTo - v.CabinFrom) / 2 - 0.15f, 0, 0},
               {0, (v.CabinTop - v.Top) / 2 - 0.1f, 0}, {0, 0, s}, 0.01f);
  mesh.Panel(glass, {v.CabinTo, (v.Top + v.CabinTop) / 2 + 0.05f, 0}, {0, 0, hz - 0.2f},
             {0, (v.CabinTop - v.Top) / 2 - 0.1f, 0}, {1, 0, 0}, 0.01f);
  for (float z : {-hz + 0.25f, hz - 0.25f})
    mesh.Panel(light, {hx, v.Top - 0.2f, z}, {0, 0, 0.12f}, {0, 0.08f, 0}, {1, 0, 0}, 0.01f);
  for (float x : {hx - v.Wheel * 1.8f, -hx + v.Wheel * 1.8f})
    for (float s : {-1.0f, 1.0f})
      mesh.Cylinder(tyre, {x, v.Wheel, s * (hz - 0.25f)}, {x, v.Wheel, s * (hz + 0.02f)}, v.Wheel,
                    14);
  TKXModelSceneDecl scene;
  scene.Root = Root(v.Name, {model.Mesh(v.Name, mesh)});
  return model.Write(scene);
}

}  // namespace

// Cars 4.5 m, a lorry 9 m and a bus 12 m long, at 1:87.
TContent AutoRot(const std::string& path) {
  return RoadVehicle(
      path, {"Auto", {0.7f, 0.08f, 0.06f}, 5.1f, 2.0f, 0.25f, 1.0f, -1.4f, 1.0f, 1.65f, 0.35f});
}
TContent AutoBlau(const std::string& path) {
  return RoadVehicle(
      path, {"Auto", {0.1f, 0.2f, 0.55f}, 5.1f, 2.0f, 0.25f, 1.0f, -1.6f, 1.2f, 1.7f, 0.35f});
}
TContent Lastwagen(const std::string& path) {
  return RoadVehicle(
      path, {"Lastwagen", {0.85f, 0.75f, 0.1f}, 10.3f, 2.8f, 0.45f, 1.2f, 2.6f, 5.1f, 3.5f, 0.55f});
}
TContent Bus(const std::string& path) {
  return RoadVehicle(
      path, {"Bus", {0.92f, 0.9f, 0.82f}, 13.8f, 2.9f, 0.35f, 1.4f, -6.8f, 6.8f, 3.5f, 0.55f});
}

// A rock outcrop about 8 cm across.
TContent Felsen(const std::string& path) {
  TModelPackage model(path);
  const std::string rock = model.Material("Fels", {0.55f, 0.53f, 0.5f});
  TMeshBuilder mesh;
  mesh.Blob(rock, {0, 1.2f, 0}, {4.0f, 2.8f, 3.2f}, 2, 901, 0.25f, 3.0f);
  mesh.Blob(rock, {2.5f, 0.8f, 1.5f}, {2.0f, 1.6f, 1.8f}, 2, 902, 0.3f, 3.0f);
  TKXModelSceneDecl scene;
  scene.Root = Root("Felsen", {model.Mesh("Felsen", mesh)});
  return model.Write(scene);
}

// A wooden fence 20 cm long along x, 1.2 cm high: posts every 2 cm, two rails, pickets.
TContent Zaun(const std::string& path) {
  TModelPackage model(path);
  const std::string wood = model.Material("Holz", {0.55f, 0.4f, 0.26f});
  TMeshBuilder mesh;
  for (int i = 0; i <= 10; ++i)
    mesh.Box(wood, {-10.0f + 2.0f * i - 0.08f, 0, -0.08f},
             {-10.0f + 2.0f * i + 0.08f, 1.3f, 0.08f});
  for (float y : {0.35f, 0.95f}) mesh.Box(wood, {-10.0f, y, 0.08f}, {10.0f, y + 0.1f, 0.14f});
  for (int i = 0; i < 50; ++i)
    mesh.Box(wood, {-9.9f + 0.4f * i, 0.1f, 0.14f}, {-9.9f + 0.4f * i + 0.18f, 1.2f, 0.18f});
  TKXModelSceneDecl scene;
  scene.Root = Root("Zaun", {model.Mesh("Zaun", mesh)});
  return model.Write(scene);
}

namespace {

// A standing figure 1.9 cm high (1.65 m): legs, body, arms, head.
TContent Figure(const std::string& path, const char* name, const TColor& coat, const TColor& legs) {
  TModelPackage model(path);
  const std::string top = model.Material("Jacke", coat);
  const std::string bottom = model.Material("Hose", legs);
  const std::string skin = model.Material("Haut", {0.9f, 0.72f, 0.6f});
  const std::string hair = model.Material("Haar", {0.25f, 0.17f, 0.1f});
  TMeshBuilder mesh;
  for (float z : {-0.1f, 0.1f}) mesh.Cylinder(bottom, {0, 0, z}, {0, 0.95f, z}, 0.085f, 8);
  mesh.Rod(top, {0, 0.9f, 0}, {0, 1.55f, 0}, {{0, 0}, {0.2f, 0}, {0.22f, 0.7f}, {0.12f, 1}, {0, 1}},
           10);
  for (float z : {-0.25f, 0.25f}) mesh.Cylinder(top, {0, 1.5f, z}, {0, 0.95f, z * 1.1f}, 0.06f, 8);
  mesh.Blob(skin, {0, 1.72f, 0}, {0.11f, 0.13f, 0.11f}, 2, 950, 0.02f, 1.0f);
  mesh.Blob(hair, {-0.02f, 1.79f, 0}, {0.115f, 0.08f, 0.115f}, 2, 951, 0.05f, 1.0f);
  TKXModelSceneDecl scene;
  scene.Root = Root(name, {model.Mesh(name, mesh)});
  return model.Write(scene);
}

}  // namespace

TContent FigurMann(const std::string& path) {
  return Figure(path, "Mann", {0.2f, 0.25f, 0.45f}, {0.25f, 0.25f, 0.27f});
}
TContent FigurFrau(const std::string& path) {
  return Figure(path, "Frau", {0.7f, 0.2f, 0.25f}, {0.2f, 0.2f, 0.35f});
}
TContent Eisenbahner(const std::string& path) {
  return Figure(path, "Eisenbahner", {0.1f, 0.15f, 0.35f}, {0.1f, 0.15f, 0.35f});
}

// A street lamp 6 cm high: mast, arm and a glowing lamp head.
TContent Strassenlaterne(const std::string& path) {
  TModelPackage model(path);
  const std::string metal = model.Material("Mast", {0.2f, 0.25f, 0.22f});
  const std::string glow = model.Material("Leuchte", {2.2f, 2.0f, 1.5f});
  TMeshBuilder mesh;
  mesh.Cylinder(metal, {0, 0, 0}, {0, 6.0f, 0}, 0.09f, 10);
  mesh.Beam(metal, {0, 6.0f, 0}, {1.0f, 6.0f, 0}, 0.08f, 0.08f);
  mesh.Box(metal, {0.7f, 5.85f, -0.25f}, {1.5f, 6.05f, 0.25f});
  mesh.Box(glow, {0.75f, 5.8f, -0.2f}, {1.45f, 5.85f, 0.2f});
  TKXModelSceneDecl scene;
  scene.Root = Root("Strassenlaterne", {model.Mesh("Strassenlaterne", mesh)});
  return model.Write(scene);
}
