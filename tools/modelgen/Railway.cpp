// modelgen: railway objects: locomotive and coach with their bogies and wheelsets, catenary mast,
// semaphore signal and level-crossing barrier. Sizes in cm for H0 (1:87); vehicles run along x
// with their wheels on the rail top y = 0, lineside objects stand at the origin with the track
// on their +z side.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "MeshBuilder.h"
#include "ModelPackage.h"
#include "Models.h"

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Box between two corners given in any order.
void Cuboid(TMeshBuilder& mesh, const std::string& material, const TVector3& a, const TVector3& b,
            float tile = 0) {
  mesh.Box(material, D3DXVec3Minimize(a, b), D3DXVec3Maximize(a, b), tile);
}

struct TMaterialSpec {
  const char* Name;
  TColor Color;
};

// The materials' entry names, added in the order listed (which fixes their place in the archive).
template <size_t N>
std::array<std::string, N> Materials(TModelPackage& model, const TMaterialSpec (&specs)[N]) {
  std::array<std::string, N> names;
  for (size_t i = 0; i < N; ++i) names[i] = model.Material(specs[i].Name, specs[i].Color);
  return names;
}

// The concrete footing lineside objects stand on, centred on the origin.
constexpr TMaterialSpec CONCRETE{"Beton", {0.7f, 0.69f, 0.66f}};
void Footing(TMeshBuilder& mesh, const std::string& concrete, float half, float height) {
  Cuboid(mesh, concrete, {-half, 0, -half}, {half, height, half}, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Vehicles

// Buffer height over the rail top, and the buffers' distance from the middle (1.75 m apart).
constexpr float BUFFER_Y = 1.22f, BUFFER_Z = 1.0f;

struct TVehicleMaterials {
  std::string Frame, Wheel, Tread, Buffer, BufferPlate, Glass;
};

// The running gear's materials, alike on every vehicle; only the glass differs.
TVehicleMaterials VehicleMaterials(TModelPackage& model, const TColor& glass) {
  const auto [frame, wheel, tread, buffer, bufferPlate, glassName] =
      Materials(model, {{"Rahmen", {0.08f, 0.08f, 0.08f}},
                        {"Rad", {0.2f, 0.19f, 0.19f}},
                        {"Laufflaeche", {0.62f, 0.62f, 0.6f}},
                        {"Puffer", {0.22f, 0.22f, 0.22f}},
                        {"Pufferteller", {0.7f, 0.7f, 0.68f}},
                        {"Glas", glass}});
  return {frame, wheel, tread, buffer, bufferPlate, glassName};
}

// One wheelset about its node's origin, the axle along z: the treads, coned as on the real
// thing, touch y = −radius at their inner edge. Nothing reaches lower (no flanges below the rail
// top): the program sets a vehicle down on its bogies' lowest points. Two bolt heads on each
// wheel show it turning.
TMeshBuilder Wheelset(float radius, const TVehicleMaterials& m) {
  TMeshBuilder mesh;
  for (float side : {1.0f, -1.0f}) {
    // The lathe's y axis becomes +z or −z.
    mesh.SetTransform(Turn({1, 0, 0}, side * PI / 2));
    mesh.Lathe(m.Wheel, {{0.11f, 0.70f}, {radius, 0.70f}}, 20, false);
    mesh.Lathe(m.Tread, {{radius, 0.70f}, {radius - 0.02f, 0.98f}}, 20, false);
    mesh.Lathe(m.Wheel,
               {{radius - 0.02f, 0.98f},
                {radius - 0.12f, 0.98f},
                {radius - 0.16f, 0.94f},
                {0.28f, 0.94f},
                {0.24f, 1.02f},
                {0, 1.02f}},
               20, false);
    mesh.ResetTransform();
    for (float along : {-1.0f, 1.0f}) {
      const float x = along * radius * 0.55f;
      Cuboid(mesh, m.Tread, {x - 0.06f, -0.06f, side * 0.93f}, {x + 0.06f, 0.06f, side * 0.99f});
    }
  }
  mesh.Cylinder(m.Wheel, {0, 0, -0.72f}, {0, 0, 0.72f}, 0.1f, 10);
  return mesh;
}

// A bogie frame about its pivot on the rail top: side frames outside the wheels with axle boxes,
// a bolster and springs up to the vehicle's frame at height top.
TMeshBuilder BogieFrame(float halfBase, float radius, float top, const TVehicleMaterials& m) {
  TMeshBuilder mesh;
  const float end = halfBase + 0.75f;
  for (float s : {-1.0f, 1.0f}) {
    Cuboid(mesh, m.Frame, {-end, radius - 0.02f, s * 1.08f}, {end, radius + 0.38f, s * 1.28f});
    Cuboid(mesh, m.Frame, {-halfBase + 0.45f, radius - 0.38f, s * 1.1f},
           {halfBase - 0.45f, radius - 0.02f, s * 1.26f});
    for (float a : {-halfBase, halfBase}) {
      Cuboid(mesh, m.Frame, {a - 0.26f, radius - 0.28f, s * 1.04f},
             {a + 0.26f, radius + 0.22f, s * 1.4f});
      mesh.Cylinder(m.Buffer, {a, radius + 0.22f, s * 1.22f}, {a, radius + 0.42f, s * 1.22f}, 0.12f,
                    8);
    }
    mesh.Cylinder(m.Buffer, {0, radius + 0.4f, s * 0.85f}, {0, top, s * 0.85f}, 0.15f, 10);
  }
  Cuboid(mesh, m.Frame, {-0.42f, radius + 0.05f, -1.08f}, {0.42f, radius + 0.42f, 1.08f});
  for (float s : {-1.0f, 1.0f})
    Cuboid(mesh, m.Frame, {s * (end - 0.2f), radius + 0.02f, -1.08f},
           {s * end, radius + 0.3f, 1.08f});
  return mesh;
}

// The bogie node "Rad0" (front, +x) or "Rad1" with its two wheelsets "RADANIM<n>".
TKXModelNodeDecl Bogie(int index, float pivot, float halfBase, float radius,
                       const TKXModelEntityDecl& frame, const TKXModelEntityDecl& wheelset) {
  TKXModelNodeDecl bogie;
  bogie.Name = "Rad" + std::to_string(index);
  bogie.Position = {index == 0 ? pivot : -pivot, 0, 0};
  bogie.Entities = {frame};
  for (int i = 0; i < 2; ++i) {
    TKXModelNodeDecl wheels;
    wheels.Name = "RADANIM" + std::to_string(2 * index + i);
    wheels.Position = {i == 0 ? halfBase : -halfBase, radius, 0};
    wheels.Entities = {wheelset};
    bogie.Children.push_back(wheels);
  }
  return bogie;
}

// Both bogies under the body, their pivots at ±pivot.
void AddBogies(TKXModelNodeDecl& body, float pivot, float halfBase, float radius,
               const TKXModelEntityDecl& frame, const TKXModelEntityDecl& wheelset) {
  for (int index = 0; index < 2; ++index)
    body.Children.push_back(Bogie(index, pivot, halfBase, radius, frame, wheelset));
}

// Buffer beam and two buffers at each end; the buffer plates end at ±reach.
void Ends(TMeshBuilder& mesh, float beamX, float reach, float beamTop, const std::string& beam,
          const TVehicleMaterials& m) {
  for (float e : {-1.0f, 1.0f}) {
    Cuboid(mesh, beam, {e * (beamX - 0.25f), 0.95f, -1.62f}, {e * beamX, beamTop, 1.62f});
    const float length = reach - beamX;
    for (float z : {-BUFFER_Z, BUFFER_Z}) {
      const TVector3 at{e * beamX, BUFFER_Y, z};
      const TVector3 dir{e, 0, 0};
      mesh.Cylinder(m.Buffer, at, at + dir * (length * 0.55f), 0.22f, 12);
      mesh.Cylinder(m.Buffer, at + dir * (length * 0.55f), at + dir * (length - 0.1f), 0.14f, 10);
      mesh.Cylinder(m.BufferPlate, at + dir * (length - 0.1f), at + dir * length, 0.36f, 16);
    }
    Cuboid(mesh, m.Frame, {e * beamX, 1.13f, -0.08f}, {e * (reach - 0.2f), 1.3f, 0.08f});
  }
}

// A single-arm pantograph whose base pivot is at x + 0.5 on the roof; the head at height head,
// straight above the pivot. The knee points to −x.
void Pantograph(TMeshBuilder& mesh, float x, float roof, float head, const std::string& metal,
                const std::string& insulator) {
  for (float dx : {-0.55f, 0.55f})
    for (float z : {-0.5f, 0.5f})
      mesh.Cylinder(insulator, {x + dx, roof - 0.02f, z}, {x + dx, roof + 0.2f, z}, 0.07f, 8);
  Cuboid(mesh, metal, {x - 0.7f, roof + 0.2f, -0.6f}, {x + 0.7f, roof + 0.28f, 0.6f});
  const TVector2 base{x + 0.5f, roof + 0.33f}, top{x + 0.5f, head};
  constexpr float LOWER = 1.7f, UPPER = 1.8f;
  // The knee: where the circles about pivot and head with the arm lengths meet, on the −x side.
  const TVector2 d = top - base;
  const float dist = Length(d);
  const float a = (LOWER * LOWER - UPPER * UPPER + dist * dist) / (2 * dist);
  const float h = std::sqrt(std::max(LOWER * LOWER - a * a, 0.0f));
  const TVector2 mid = base + d * (a / dist);
  const TVector2 perp{-d.y / dist, d.x / dist};
  TVector2 knee = mid + perp * h;
  if ((mid - perp * h).x < knee.x) knee = mid - perp * h;
  for (float z : {-0.28f, 0.28f})
    mesh.Beam(metal, {base.x, base.y, z}, {knee.x, knee.y, z * 0.3f}, 0.07f, 0.07f, {0, 0, 1});
  mesh.Beam(metal, {knee.x, knee.y, 0}, {top.x, top.y, 0}, 0.06f, 0.06f, {0, 0, 1});
  Cuboid(mesh, metal, {top.x - 0.1f, head - 0.05f, -0.85f}, {top.x + 0.1f, head + 0.03f, 0.85f});
  for (float s : {-1.0f, 1.0f})
    mesh.Beam(metal, {top.x, head, s * 0.85f}, {top.x, head - 0.25f, s * 1.05f}, 0.05f, 0.05f,
              {1, 0, 0});
}

// A pane with a frame-coloured surround on a side wall (z = ±halfWidth).
void SideWindow(TMeshBuilder& mesh, const std::string& frame, const std::string& glass, float x,
                float y, float z, float width, float height) {
  const TVector3 out{0, 0, z > 0 ? 1.0f : -1.0f};
  mesh.Panel(frame, {x, y, z}, {width / 2 + 0.06f, 0, 0}, {0, height / 2 + 0.06f, 0}, out, 0.015f);
  mesh.Panel(glass, {x, y, z + out.z * 0.015f}, {width / 2, 0, 0}, {0, height / 2, 0}, out, 0.01f);
}

}  // namespace

// An electric locomotive, 18.9 cm over buffers: blue box body with sloped cab fronts, grey roof
// with two pantographs (the rear one raised to the contact wire at 6.5 cm), bogies Rad0 (+x) and
// Rad1 (−x) with wheelsets RADANIM0..3, head lights LK0 (front, +x) and LK1 (back).
TContent Lok(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.12f, 0.15f, 0.2f});
  const auto [body, band, roof, beam, grille, metal, insulator, light] =
      Materials(model, {{"Kasten", {0.1f, 0.24f, 0.5f}},
                        {"Zierband", {0.9f, 0.86f, 0.72f}},
                        {"Dach", {0.56f, 0.57f, 0.57f}},
                        {"Pufferbohle", {0.62f, 0.1f, 0.08f}},
                        {"Luefter", {0.34f, 0.37f, 0.4f}},
                        {"Stromabnehmer", {0.42f, 0.42f, 0.42f}},
                        {"Isolator", {0.55f, 0.32f, 0.2f}},
                        {"Licht", {2.2f, 2.1f, 1.7f}}});

  constexpr float HALF_Z = 1.72f, BODY_X = 8.3f, CAB_TOP = 3.1f, ROOF_Y = 4.1f, ROOF_X = 7.95f;
  TMeshBuilder mesh;
  Cuboid(mesh, m.Frame, {-8.4f, 1.55f, -1.55f}, {8.4f, 1.95f, 1.55f});
  mesh.Prism(body,
             {{-BODY_X, 1.95f, -HALF_Z},
              {BODY_X, 1.95f, -HALF_Z},
              {BODY_X, CAB_TOP, -HALF_Z},
              {ROOF_X, ROOF_Y, -HALF_Z},
              {-ROOF_X, ROOF_Y, -HALF_Z},
              {-BODY_X, CAB_TOP, -HALF_Z}},
             {0, 0, 2 * HALF_Z});
  mesh.Prism(roof,
             {{-ROOF_X, ROOF_Y, -HALF_Z},
              {-ROOF_X, ROOF_Y, HALF_Z},
              {-ROOF_X, 4.42f, 1.3f},
              {-ROOF_X, 4.42f, -1.3f}},
             {2 * ROOF_X, 0, 0});
  Cuboid(mesh, m.Frame, {-2.4f, 0.9f, -1.25f}, {2.4f, 1.55f, 1.25f});
  Ends(mesh, BODY_X + 0.25f, 9.45f, 1.95f, beam, m);

  for (float s : {-1.0f, 1.0f}) {
    const float z = s * HALF_Z;
    const TVector3 out{0, 0, s};
    mesh.Panel(band, {0, 2.18f, z}, {8.2f, 0, 0}, {0, 0.12f, 0}, out, 0.015f);
    for (float e : {-1.0f, 1.0f}) {
      SideWindow(mesh, m.Frame, m.Glass, e * 7.35f, 3.4f, z, 0.8f, 0.65f);
      // Cab door: its window, the seams either side and a hand rail.
      SideWindow(mesh, m.Frame, m.Glass, e * 6.4f, 3.4f, z, 0.42f, 0.65f);
      for (float dx : {-0.32f, 0.32f})
        mesh.Panel(m.Frame, {e * 6.4f + dx, 2.95f, z}, {0.02f, 0, 0}, {0, 0.95f, 0}, out, 0.01f);
      mesh.Beam(metal, {e * 5.95f, 2.4f, z + s * 0.06f}, {e * 5.95f, 3.5f, z + s * 0.06f}, 0.04f,
                0.04f, {1, 0, 0});
    }
    // Machine room: five grilles with louvres.
    for (int i = 0; i < 5; ++i) {
      const float x = -4.4f + 2.2f * static_cast<float>(i);
      mesh.Panel(grille, {x, 3.4f, z}, {0.65f, 0, 0}, {0, 0.42f, 0}, out, 0.01f);
      for (float y : {3.15f, 3.35f, 3.55f, 3.75f})
        mesh.Panel(m.Frame, {x, y, z + s * 0.01f}, {0.6f, 0, 0}, {0, 0.025f, 0}, out, 0.015f);
    }
  }
  // Cab fronts: two windscreens on the slope, a number plate below.
  for (float e : {-1.0f, 1.0f}) {
    const TVector3 slopeUp = Normalized({-e * (BODY_X - ROOF_X), ROOF_Y - CAB_TOP, 0});
    const TVector3 normal = Normalized({e * (ROOF_Y - CAB_TOP), BODY_X - ROOF_X, 0});
    const TVector3 middle{e * (BODY_X + ROOF_X) / 2, (CAB_TOP + ROOF_Y) / 2, 0};
    for (float z : {-0.72f, 0.72f}) {
      mesh.Panel(m.Frame, middle + TVector3{0, 0, z}, {0, 0, 0.68f}, slopeUp * 0.42f, normal,
                 0.01f);
      mesh.Panel(m.Glass, middle + TVector3{0, 0, z} + normal * 0.01f, {0, 0, 0.62f},
                 slopeUp * 0.36f, normal, 0.01f);
    }
    mesh.Panel(band, {e * BODY_X, 2.85f, 0}, {0, 0, 0.4f}, {0, 0.12f, 0}, {e, 0, 0}, 0.02f);
  }
  Pantograph(mesh, 5.0f, 4.42f, 4.95f, metal, insulator);
  Pantograph(mesh, -5.0f, 4.42f, 6.47f, metal, insulator);
  mesh.Beam(metal, {-5.0f, 4.6f, 0}, {5.0f, 4.6f, 0}, 0.06f, 0.06f);

  // Head lights: two low, one high under the roof edge, with black rings.
  TMeshBuilder lamps;
  const TVector3 spots[] = {{0, 0, -1.15f}, {0, 0, 1.15f}, {-0.36f, 1.72f, 0}};
  for (const TVector3& p : spots) {
    lamps.Cylinder(m.Frame, p - TVector3{0.02f, 0, 0}, p + TVector3{0.05f, 0, 0}, 0.22f, 12);
    lamps.Cylinder(light, p + TVector3{0.05f, 0, 0}, p + TVector3{0.09f, 0, 0}, 0.16f, 12);
  }

  const float radius = 0.72f, halfBase = 1.7f;
  const TKXModelEntityDecl frame =
      model.Mesh("Drehgestell", BogieFrame(halfBase, radius, 1.55f, m));
  const TKXModelEntityDecl wheelset = model.Mesh("Radsatz", Wheelset(radius, m));
  const TKXModelEntityDecl lampMesh = model.Mesh("Licht", lamps);

  TKXModelSceneDecl scene;
  scene.Root.Name = "Lok";
  scene.Root.Entities = {model.Mesh("Lok", mesh)};
  AddBogies(scene.Root, 4.6f, halfBase, radius, frame, wheelset);
  // Both lamp nodes look along their own +x: LK1 is turned round.
  TKXModelNodeDecl front{.Name = "LK0", .Position = {BODY_X, 2.4f, 0}, .Entities = {lampMesh}};
  TKXModelNodeDecl back{.Name = "LK1",
                        .Position = {-BODY_X, 2.4f, 0},
                        .Orientation = Rotation({0, 1, 0}, 180),
                        .Entities = {lampMesh}};
  scene.Root.Children.push_back(front);
  scene.Root.Children.push_back(back);
  return model.Write(scene);
}

// A passenger coach in bottle green, 18 cm over buffers: seven windows a side, doors at both
// ends, an arched roof with vents, gangway bellows; bogies Rad0 (+x) and Rad1 (−x) with
// wheelsets RADANIM0..3.
namespace {
void AddLamps(TModelPackage& model, TKXModelNodeDecl& root, float endX, float y, float spread,
              const TColor& glow, const TVehicleMaterials& m);
}  // namespace

TContent Wagen(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.13f, 0.16f, 0.2f});
  const auto [body, doorColour, roof, frameSilver, metal] =
      Materials(model, {{"Kasten", {0.15f, 0.34f, 0.22f}},
                        {"Tuer", {0.11f, 0.26f, 0.17f}},
                        {"Dach", {0.5f, 0.5f, 0.49f}},
                        {"Fensterrahmen", {0.72f, 0.72f, 0.7f}},
                        {"Griff", {0.6f, 0.6f, 0.58f}}});

  constexpr float HALF_X = 8.0f, HALF_Z = 1.7f, WALL_TOP = 3.95f;
  TMeshBuilder mesh;
  Cuboid(mesh, m.Frame, {-7.9f, 1.1f, -1.5f}, {7.9f, 1.45f, 1.5f});
  Cuboid(mesh, m.Frame, {-2.6f, 0.72f, -1.1f}, {2.6f, 1.1f, 1.1f});
  mesh.Box(body, {-HALF_X, 1.45f, -HALF_Z}, {HALF_X, WALL_TOP, HALF_Z}, 0, bfMinB);
  std::vector<TVector3> arch;
  for (int i = 0; i <= 6; ++i) {
    const float a = PI * static_cast<float>(i) / 6;
    arch.push_back({-HALF_X, WALL_TOP + 0.55f * std::sin(a), -HALF_Z * std::cos(a)});
  }
  mesh.Prism(roof, arch, {2 * HALF_X, 0, 0});
  for (int i = 0; i < 5; ++i) {
    const float x = -5.6f + 2.8f * static_cast<float>(i);
    Cuboid(mesh, roof, {x - 0.25f, WALL_TOP + 0.5f, -0.2f}, {x + 0.25f, WALL_TOP + 0.68f, 0.2f});
  }
  for (float e : {-1.0f, 1.0f}) {
    Cuboid(mesh, m.Frame, {e * HALF_X, 1.6f, -0.65f}, {e * (HALF_X + 0.28f), 3.8f, 0.65f});
    // End windows beside the gangway.
    for (float z : {-1.15f, 1.15f})
      mesh.Panel(m.Glass, {e * HALF_X, 3.2f, z}, {0, 0, 0.3f}, {0, 0.35f, 0}, {e, 0, 0}, 0.015f);
  }
  Ends(mesh, HALF_X + 0.25f, 9.0f, 1.45f, m.Frame, m);

  for (float s : {-1.0f, 1.0f}) {
    const float z = s * HALF_Z;
    const TVector3 out{0, 0, s};
    for (int i = 0; i < 7; ++i)
      SideWindow(mesh, frameSilver, m.Glass, -5.1f + 1.7f * static_cast<float>(i), 3.1f, z, 1.25f,
                 0.9f);
    for (float e : {-1.0f, 1.0f}) {
      mesh.Panel(doorColour, {e * 7.25f, 2.6f, z}, {0.42f, 0, 0}, {0, 1.15f, 0}, out, 0.015f);
      mesh.Panel(m.Glass, {e * 7.25f, 3.25f, z + s * 0.015f}, {0.22f, 0, 0}, {0, 0.38f, 0}, out,
                 0.01f);
      for (float dx : {-0.55f, 0.55f})
        mesh.Beam(metal, {e * 7.25f + dx, 1.9f, z + s * 0.07f},
                  {e * 7.25f + dx, 3.3f, z + s * 0.07f}, 0.04f, 0.04f, {1, 0, 0});
      Cuboid(mesh, m.Frame, {e * 7.25f - 0.4f, 1.0f, z - s * 0.1f},
             {e * 7.25f + 0.4f, 1.06f, z + s * 0.1f});
    }
  }

  const float radius = 0.53f, halfBase = 1.45f;
  const TKXModelEntityDecl frame = model.Mesh("Drehgestell", BogieFrame(halfBase, radius, 1.1f, m));
  const TKXModelEntityDecl wheelset = model.Mesh("Radsatz", Wheelset(radius, m));
  TKXModelSceneDecl scene;
  scene.Root.Name = "Wagen";
  scene.Root.Entities = {model.Mesh("Wagen", mesh)};
  AddBogies(scene.Root, 5.6f, halfBase, radius, frame, wheelset);
  // Tail lamps either end beside the gangway, lit on the last coach of a train.
  AddLamps(model, scene.Root, HALF_X + 0.05f, 2.0f, 1.1f, {2.4f, 0.25f, 0.2f}, m);
  return model.Write(scene);
}

// A catenary mast 8 cm high: H-section pole on a concrete footing with a cantilever over the
// track at z = 3.5. "Mast" holds pole and cantilever; "Kabel" is 1 cm of contact wire starting at
// the registration point (0, 6.5, 3.5) and running along its own +y, which the node turns onto
// +x (along the track); the program stretches it to the next mast.
TContent Oberleitungsmast(const std::string& path) {
  TModelPackage model(path);
  const auto [steel, concrete, insulator, copper] =
      Materials(model, {{"Stahl", {0.6f, 0.62f, 0.6f}},
                        CONCRETE,
                        {"Isolator", {0.5f, 0.27f, 0.16f}},
                        {"Fahrdraht", {0.36f, 0.3f, 0.24f}}});
  constexpr float WIRE_Y = 6.5f, WIRE_Z = 3.5f, TOP = 8.0f;

  TMeshBuilder mast;
  Footing(mast, concrete, 0.4f, 0.35f);
  for (float s : {-1.0f, 1.0f})
    Cuboid(mast, steel, {-0.2f, 0.35f, s * 0.12f}, {0.2f, TOP, s * 0.17f});
  Cuboid(mast, steel, {-0.03f, 0.35f, -0.12f}, {0.03f, TOP, 0.12f});
  Cuboid(mast, steel, {-0.22f, TOP, -0.2f}, {0.22f, TOP + 0.06f, 0.2f});
  // Cantilever: insulators at the pole, a horizontal tube and a stay above it, a steady arm
  // down to the wire.
  mast.Cylinder(insulator, {0, 6.95f, 0.17f}, {0, 6.95f, 0.6f}, 0.09f, 8);
  mast.Cylinder(insulator, {0, 7.8f, 0.17f}, {0, 7.8f, 0.6f}, 0.09f, 8);
  mast.Cylinder(steel, {0, 6.95f, 0.6f}, {0, 6.95f, 4.2f}, 0.05f, 8);
  mast.Cylinder(steel, {0, 7.8f, 0.6f}, {0, 7.0f, 3.8f}, 0.05f, 8);
  mast.Cylinder(steel, {0, 6.95f, 2.9f}, {0, WIRE_Y + 0.03f, WIRE_Z}, 0.03f, 6);
  Cuboid(mast, steel, {-0.06f, WIRE_Y - 0.03f, WIRE_Z - 0.06f},
         {0.06f, WIRE_Y + 0.08f, WIRE_Z + 0.06f});

  TMeshBuilder wire;
  Cuboid(wire, copper, {-0.03f, 0, -0.03f}, {0.03f, 1, 0.03f});

  TKXModelSceneDecl scene;
  scene.Root.Name = "Oberleitungsmast";
  scene.Root.Children.push_back({.Name = "Mast", .Entities = {model.Mesh("Mast", mast)}});
  scene.Root.Children.push_back({.Name = "Kabel",
                                 .Position = {0, WIRE_Y, WIRE_Z},
                                 .Orientation = Rotation({0, 0, 1}, -90),
                                 .Entities = {model.Mesh("Kabel", wire)}});
  return model.Write(scene);
}

// A semaphore home signal 9 cm high, seen by trains coming from −x: tube mast with ladder, lamp
// and mast plate; the arm "Fluegel" pivots on the mast's front at 8.3 cm and points to −z
// (the driver's right). Animation frames 0..20: arm horizontal (stop) to raised 45° (clear).
TContent Formsignal(const std::string& path) {
  TModelPackage model(path);
  const auto [concrete, mastColour, red, white, black, light] =
      Materials(model, {CONCRETE,
                        {"Mast", {0.48f, 0.5f, 0.48f}},
                        {"Rot", {0.78f, 0.08f, 0.06f}},
                        {"Weiss", {0.95f, 0.95f, 0.93f}},
                        {"Schwarz", {0.08f, 0.08f, 0.08f}},
                        {"Licht", {1.9f, 1.6f, 1.1f}}});

  TMeshBuilder mast;
  Footing(mast, concrete, 0.35f, 0.4f);
  mast.Lathe(mastColour, {{0, 0.4f}, {0.12f, 0.4f}, {0.1f, 8.9f}, {0.15f, 8.9f}, {0, 9.15f}}, 10,
             false);
  // Ladder on the back.
  for (float z : {-0.14f, 0.14f})
    Cuboid(mast, mastColour, {0.2f, 0.4f, z - 0.02f}, {0.24f, 7.6f, z + 0.02f});
  for (float y = 0.75f; y < 7.5f; y += 0.35f)
    Cuboid(mast, mastColour, {0.19f, y, -0.14f}, {0.25f, y + 0.03f, 0.14f});
  for (float y : {1.0f, 4.0f, 7.2f})
    Cuboid(mast, mastColour, {0.08f, y, -0.03f}, {0.2f, y + 0.05f, 0.03f});
  // Lamp case below the arm, lens to the front.
  Cuboid(mast, black, {-0.38f, 7.3f, -0.16f}, {-0.1f, 7.75f, 0.16f});
  mast.Cylinder(light, {-0.38f, 7.52f, 0}, {-0.42f, 7.52f, 0}, 0.09f, 10);
  // Mast plate: white, red, white, red, white.
  for (int i = 0; i < 5; ++i)
    mast.Panel(i % 2 ? red : white, {-0.11f, 5.25f + 0.16f * static_cast<float>(i), 0},
               {0, 0, 0.14f}, {0, 0.08f, 0}, {-1, 0, 0}, 0.03f);
  // Wire drive at the foot.
  Cuboid(mast, black, {0.2f, 0.4f, -0.2f}, {0.55f, 0.75f, 0.2f});

  // The arm: red with a white field on its face, a round end, the pivot hub.
  TMeshBuilder arm;
  Cuboid(arm, red, {-0.025f, -0.18f, -1.85f}, {0.025f, 0.18f, 0.35f});
  arm.Cylinder(red, {0.025f, 0, -2.05f}, {-0.025f, 0, -2.05f}, 0.32f, 16);
  arm.Panel(white, {-0.025f, 0, -0.8f}, {0, 0, 0.95f}, {0, 0.11f, 0}, {-1, 0, 0}, 0.005f);
  arm.Cylinder(white, {-0.025f, 0, -2.05f}, {-0.032f, 0, -2.05f}, 0.22f, 16);
  arm.Cylinder(black, {0.06f, 0, 0}, {-0.05f, 0, 0}, 0.07f, 10);

  TKXModelSceneDecl scene;
  scene.Root.Name = "Formsignal";
  scene.Root.Entities = {model.Mesh("Mast", mast)};
  scene.Root.Children.push_back(
      {.Name = "Fluegel", .Position = {-0.16f, 8.3f, 0}, .Entities = {model.Mesh("Fluegel", arm)}});
  model.Animation("Fluegel", {{"Fluegel", [](float p) { return Rotation({1, 0, 0}, 45 * p); }}});
  scene.Animations = {"Fluegel.kxanim"};
  return model.Write(scene);
}

// A level-crossing barrier standing at the origin: drive housing on a footing, the striped boom
// "Schlagbaum" pivoting at (0, 1.3, −0.62) and reaching to x = 12 when down, and the rest it
// comes down onto at x = 11.3. Animation frames 0..20: boom up (open) to down (closed).
TContent Schranke(const std::string& path) {
  TModelPackage model(path);
  const auto [concrete, housing, red, white, weight, lamp] =
      Materials(model, {CONCRETE,
                        {"Gehaeuse", {0.78f, 0.78f, 0.74f}},
                        {"Rot", {0.8f, 0.08f, 0.06f}},
                        {"Weiss", {0.95f, 0.95f, 0.93f}},
                        {"Gewicht", {0.25f, 0.25f, 0.25f}},
                        {"Blinklicht", {1.7f, 0.2f, 0.12f}}});
  constexpr float PIVOT_Y = 1.3f, BOOM_Z = -0.62f, LENGTH = 12.0f, REST_X = 11.3f;

  TMeshBuilder base;
  Footing(base, concrete, 0.6f, 0.3f);
  Cuboid(base, housing, {-0.42f, 0.3f, -0.4f}, {0.42f, 1.55f, 0.4f});
  Cuboid(base, weight, {-0.46f, 1.55f, -0.44f}, {0.46f, 1.62f, 0.44f});
  base.Cylinder(weight, {0.42f, 1.05f, 0}, {0.5f, 1.05f, 0}, 0.14f, 12);
  base.Cylinder(lamp, {0.5f, 1.05f, 0}, {0.53f, 1.05f, 0}, 0.1f, 12);
  // The rest: a post with a fork that catches the boom's end.
  Cuboid(base, white, {REST_X - 0.1f, 0, BOOM_Z - 0.1f}, {REST_X + 0.1f, 1.0f, BOOM_Z + 0.1f});
  for (float s : {-1.0f, 1.0f})
    Cuboid(base, red, {REST_X - 0.08f, 1.0f, BOOM_Z + s * 0.1f},
           {REST_X + 0.08f, 1.3f, BOOM_Z + s * 0.14f});
  Cuboid(base, red, {REST_X - 0.1f, 0.9f, BOOM_Z - 0.14f}, {REST_X + 0.1f, 1.0f, BOOM_Z + 0.14f});

  // The boom along +x, thinning in steps, in red and white stripes; counterweight behind.
  TMeshBuilder boom;
  constexpr int STRIPES = 10;
  const float start = 0.3f, step = (LENGTH - start) / STRIPES;
  for (int i = 0; i < STRIPES; ++i) {
    const float x = start + step * static_cast<float>(i);
    const float half = 0.13f - 0.05f * static_cast<float>(i) / (STRIPES - 1);
    Cuboid(boom, i % 2 ? white : red, {x, -half, -half * 0.8f}, {x + step, half, half * 0.8f});
  }
  Cuboid(boom, weight, {-0.95f, -0.3f, -0.22f}, {-0.35f, 0.3f, 0.22f});
  Cuboid(boom, weight, {-0.4f, -0.07f, -0.07f}, {0.35f, 0.07f, 0.07f});
  boom.Cylinder(weight, {0, 0, -0.25f}, {0, 0, 0.25f}, 0.17f, 12);

  TKXModelSceneDecl scene;
  scene.Root.Name = "Schranke";
  scene.Root.Entities = {model.Mesh("Antrieb", base)};
  constexpr float OPEN = 85;  // degrees above the horizontal
  scene.Root.Children.push_back({.Name = "Schlagbaum",
                                 .Position = {0, PIVOT_Y, BOOM_Z},
                                 .Orientation = Rotation({0, 0, 1}, OPEN),
                                 .Entities = {model.Mesh("Schlagbaum", boom)}});
  model.Animation("Schranke", {{"Schlagbaum", [](float p) {
                                  return Rotation({0, 0, 1}, OPEN * (1 - p));
                                }}});
  scene.Animations = {"Schranke.kxanim"};
  return model.Write(scene);
}

// ---------------------------------------------------------------------------------------------
// Further rolling stock: a steam and a diesel locomotive and four kinds of goods wagon. Built like
// the locomotive and coach above: length along x, wheels on the rail top y = 0, bogies "Rad0"
// (front, +x) and "Rad1", wheelsets "RADANIM<n>", lamps "LK0" (front) and "LK1" (back) looking
// outwards along their own +x.

namespace {

// Lamp nodes at both ends at height y; lamps hold glowing discs of the given colour.
void AddLamps(TModelPackage& model, TKXModelNodeDecl& root, float endX, float y, float spread,
              const TColor& glow, const TVehicleMaterials& m) {
  const std::string light = model.Material("Lampe", glow);
  TMeshBuilder lamps;
  for (float z : {-spread, spread}) {
    const TVector3 p{0, 0, z};
    lamps.Cylinder(m.Frame, p - TVector3{0.02f, 0, 0}, p + TVector3{0.05f, 0, 0}, 0.2f, 12);
    lamps.Cylinder(light, p + TVector3{0.05f, 0, 0}, p + TVector3{0.09f, 0, 0}, 0.14f, 12);
  }
  const TKXModelEntityDecl mesh = model.Mesh("Lampen", lamps);
  root.Children.push_back({.Name = "LK0", .Position = {endX, y, 0}, .Entities = {mesh}});
  root.Children.push_back({.Name = "LK1",
                           .Position = {-endX, y, 0},
                           .Orientation = Rotation({0, 1, 0}, 180),
                           .Entities = {mesh}});
}

// A goods wagon's underframe, buffer beams and bogies; the body goes on top at y = deck.
struct TWagonFrame {
  float HalfX, Deck;
};
void WagonUnderframe(TModelPackage& model, TMeshBuilder& mesh, TKXModelNodeDecl& root,
                     const TWagonFrame& f, const TVehicleMaterials& m, const std::string& beam) {
  Cuboid(mesh, m.Frame, {-f.HalfX, 1.1f, -1.45f}, {f.HalfX, f.Deck, 1.45f});
  Cuboid(mesh, m.Frame, {-f.HalfX * 0.3f, 0.75f, -1.0f}, {f.HalfX * 0.3f, 1.1f, 1.0f});
  Ends(mesh, f.HalfX + 0.25f, f.HalfX + 1.05f, f.Deck, beam, m);
  const float radius = 0.53f, halfBase = 1.0f;
  const TKXModelEntityDecl frame = model.Mesh("Drehgestell", BogieFrame(halfBase, radius, 1.1f, m));
  const TKXModelEntityDecl wheelset = model.Mesh("Radsatz", Wheelset(radius, m));
  AddBogies(root, f.HalfX - 2.4f, halfBase, radius, frame, wheelset);
}

constexpr TColor TAIL_LAMP{2.4f, 0.25f, 0.2f};

}  // namespace

// A tender locomotive in black and red: boiler, smokebox, chimney, dome, cab and tender. The
// front "bogie" carries the three coupled axles, the back one the tender's two.
TContent Dampflok(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.12f, 0.14f, 0.17f});
  const auto [black, red, brass, coal, roofGrey] =
      Materials(model, {{"Kessel", {0.07f, 0.07f, 0.08f}},
                        {"Rot", {0.55f, 0.08f, 0.06f}},
                        {"Messing", {0.78f, 0.6f, 0.25f}},
                        {"Kohle", {0.04f, 0.04f, 0.04f}},
                        {"Dach", {0.2f, 0.2f, 0.21f}}});
  TMeshBuilder mesh;
  // Running board and frame.
  Cuboid(mesh, red, {-10.6f, 1.0f, -1.3f}, {10.6f, 1.25f, 1.3f});
  Cuboid(mesh, black, {-1.0f, 1.25f, -1.55f}, {9.6f, 1.4f, 1.55f});
  // Boiler from the cab to the smokebox, a darker smokebox door at the front.
  mesh.Cylinder(black, {0.6f, 2.75f, 0}, {8.6f, 2.75f, 0}, 1.25f, 24);
  mesh.Cylinder(black, {8.6f, 2.75f, 0}, {9.5f, 2.75f, 0}, 1.3f, 24);
  mesh.Cylinder(m.Frame, {9.5f, 2.75f, 0}, {9.6f, 2.75f, 0}, 1.15f, 24);
  mesh.Cylinder(black, {8.7f, 3.9f, 0}, {8.7f, 4.8f, 0}, 0.38f, 14);
  mesh.Cylinder(black, {8.7f, 4.7f, 0}, {8.7f, 4.85f, 0}, 0.48f, 14);
  mesh.Cylinder(black, {5.2f, 3.9f, 0}, {5.2f, 4.45f, 0}, 0.55f, 16);
  mesh.Cylinder(brass, {3.2f, 3.9f, 0}, {3.2f, 4.3f, 0}, 0.3f, 12);
  // Cylinders beside the smokebox.
  for (float z : {-1.35f, 1.35f})
    mesh.Cylinder(black, {7.4f, 1.55f, z}, {9.2f, 1.55f, z}, 0.45f, 14);
  // Cab with side windows and a curved roof.
  mesh.Box(black, {-1.6f, 1.25f, -1.6f}, {0.8f, 4.1f, 1.6f});
  for (float z : {-1.6f, 1.6f}) SideWindow(mesh, m.Frame, m.Glass, -0.4f, 3.4f, z, 0.8f, 0.6f);
  for (float z : {-0.8f, 0.8f})
    mesh.Panel(m.Glass, {0.8f, 3.5f, z}, {0, 0, 0.35f}, {0, 0.3f, 0}, {1, 0, 0}, 0.015f);
  mesh.Prism(
      roofGrey,
      {{-1.8f, 4.1f, -1.7f}, {-1.8f, 4.1f, 1.7f}, {-1.8f, 4.45f, 0.8f}, {-1.8f, 4.45f, -0.8f}},
      {2.8f, 0, 0});
  // Tender with its coal load.
  mesh.Box(black, {-10.4f, 1.25f, -1.5f}, {-2.0f, 3.5f, 1.5f});
  mesh.Box(coal, {-6.0f, 3.5f, -1.2f}, {-2.3f, 3.85f, 1.2f});
  Cuboid(mesh, red, {-10.4f, 1.25f, -1.52f}, {-2.0f, 1.4f, 1.52f});
  Ends(mesh, 10.6f, 11.4f, 1.4f, red, m);

  // Coupled wheels (0.9 radius) in the front group, tender wheels (0.55) at the back.
  TKXModelSceneDecl scene;
  scene.Root.Name = "Dampflok";
  scene.Root.Entities = {model.Mesh("Dampflok", mesh)};
  const TKXModelEntityDecl driver = model.Mesh("Treibradsatz", Wheelset(0.9f, m));
  const TKXModelEntityDecl small = model.Mesh("Tenderradsatz", Wheelset(0.55f, m));
  TKXModelNodeDecl front{.Name = "Rad0", .Position = {4.2f, 0, 0}};
  for (int i = 0; i < 3; ++i)
    front.Children.push_back({.Name = "RADANIM" + std::to_string(i),
                              .Position = {2.0f - 2.0f * static_cast<float>(i), 0.9f, 0},
                              .Entities = {driver}});
  TKXModelNodeDecl back{.Name = "Rad1", .Position = {-6.2f, 0, 0}};
  for (int i = 0; i < 2; ++i)
    back.Children.push_back({.Name = "RADANIM" + std::to_string(3 + i),
                             .Position = {i == 0 ? 1.6f : -1.6f, 0.55f, 0},
                             .Entities = {small}});
  scene.Root.Children.push_back(front);
  scene.Root.Children.push_back(back);
  AddLamps(model, scene.Root, 10.6f, 2.1f, 1.0f, {2.2f, 2.1f, 1.7f}, m);
  return model.Write(scene);
}

// A centre-cab diesel in red with a grey frame: long and short hoods, cab in the middle.
TContent Diesellok(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.12f, 0.15f, 0.2f});
  const auto [red, grey, grille, stripe] =
      Materials(model, {{"Kasten", {0.62f, 0.1f, 0.07f}},
                        {"Untergestell", {0.3f, 0.3f, 0.31f}},
                        {"Luefter", {0.25f, 0.25f, 0.26f}},
                        {"Zierstreifen", {0.9f, 0.9f, 0.86f}}});
  TMeshBuilder mesh;
  Cuboid(mesh, grey, {-6.8f, 1.2f, -1.55f}, {6.8f, 1.6f, 1.55f});
  Cuboid(mesh, red, {-1.2f, 1.6f, -1.5f}, {1.2f, 4.0f, 1.5f});           // cab
  Cuboid(mesh, m.Frame, {-1.3f, 4.0f, -1.55f}, {1.3f, 4.15f, 1.55f});    // cab roof
  Cuboid(mesh, red, {1.2f, 1.6f, -0.95f}, {6.5f, 3.3f, 0.95f});          // long hood
  Cuboid(mesh, red, {-5.4f, 1.6f, -0.95f}, {-1.2f, 3.0f, 0.95f});        // short hood
  mesh.Cylinder(m.Frame, {3.8f, 3.3f, 0}, {3.8f, 3.65f, 0}, 0.22f, 10);  // exhaust
  for (float s : {-1.0f, 1.0f}) {
    for (float x : {2.4f, 3.8f, 5.2f})
      mesh.Panel(grille, {x, 2.5f, s * 0.95f}, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, s}, 0.01f);
    SideWindow(mesh, m.Frame, m.Glass, 0, 3.3f, s * 1.5f, 1.2f, 0.8f);
    mesh.Panel(stripe, {0, 1.45f, s * 1.55f}, {6.8f, 0, 0}, {0, 0.08f, 0}, {0, 0, s}, 0.01f);
  }
  for (float e : {-1.0f, 1.0f})
    mesh.Panel(m.Glass, {e * 1.2f, 3.3f, 0}, {0, 0, 1.1f}, {0, 0.45f, 0}, {e, 0, 0}, 0.015f);
  Ends(mesh, 6.8f, 7.6f, 1.6f, red, m);
  const float radius = 0.55f, halfBase = 1.1f;
  const TKXModelEntityDecl frame = model.Mesh("Drehgestell", BogieFrame(halfBase, radius, 1.2f, m));
  const TKXModelEntityDecl wheelset = model.Mesh("Radsatz", Wheelset(radius, m));
  TKXModelSceneDecl scene;
  scene.Root.Name = "Diesellok";
  scene.Root.Entities = {model.Mesh("Diesellok", mesh)};
  AddBogies(scene.Root, 4.0f, halfBase, radius, frame, wheelset);
  AddLamps(model, scene.Root, 6.6f, 2.1f, 0.65f, {2.2f, 2.1f, 1.7f}, m);
  return model.Write(scene);
}

// A silver tank wagon with a ladder and a walkway round the dome.
TContent Kesselwagen(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.1f, 0.1f, 0.1f});
  const auto [tank, beam] =
      Materials(model, {{"Kessel", {0.75f, 0.75f, 0.72f}}, {"Pufferbohle", {0.08f, 0.08f, 0.08f}}});
  TMeshBuilder mesh;
  TKXModelSceneDecl scene;
  scene.Root.Name = "Kesselwagen";
  WagonUnderframe(model, mesh, scene.Root, {6.0f, 1.45f}, m, beam);
  // The tank lies along x on saddles; the dome and its walkway on top.
  mesh.SetTransform(Compose(Turn({0, 0, 1}, -PI / 2), Move({0, 2.85f, 0})));
  mesh.Lathe(tank,
             {{0, -5.6f},
              {0.9f, -5.6f},
              {1.35f, -5.2f},
              {1.45f, -4.7f},
              {1.45f, 4.7f},
              {1.35f, 5.2f},
              {0.9f, 5.6f},
              {0, 5.6f}},
             24, true);
  mesh.SetTransform(Move({0, 4.15f, 0}));
  mesh.Lathe(tank, {{0, 0}, {0.6f, 0}, {0.6f, 0.55f}, {0, 0.55f}}, 16, false);
  mesh.ResetTransform();
  for (float x : {-3.5f, 3.5f})
    Cuboid(mesh, m.Frame, {x - 0.3f, 1.45f, -1.0f}, {x + 0.3f, 1.9f, 1.0f});
  mesh.Box(m.Frame, {-0.9f, 4.15f, -0.9f}, {0.9f, 4.2f, 0.9f});
  for (float s : {-1.0f, 1.0f})
    mesh.Beam(m.Frame, {0.4f, 1.45f, s * 1.5f}, {0.4f, 4.15f, s * 0.9f}, 0.05f, 0.05f, {1, 0, 0});
  AddLamps(model, scene.Root, 6.3f, 1.9f, 0.9f, TAIL_LAMP, m);
  scene.Root.Entities = {model.Mesh("Kesselwagen", mesh)};
  return model.Write(scene);
}

// An open wagon with brown plank sides full of coal.
TContent OffenerGueterwagen(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.1f, 0.1f, 0.1f});
  const auto [body, coal, beam] = Materials(model, {{"Kasten", {0.42f, 0.2f, 0.12f}},
                                                    {"Kohle", {0.05f, 0.05f, 0.05f}},
                                                    {"Pufferbohle", {0.08f, 0.08f, 0.08f}}});
  TMeshBuilder mesh;
  TKXModelSceneDecl scene;
  scene.Root.Name = "OffenerGueterwagen";
  WagonUnderframe(model, mesh, scene.Root, {6.2f, 1.45f}, m, beam);
  for (float s : {-1.0f, 1.0f}) {
    Cuboid(mesh, body, {-6.2f, 1.45f, s * 1.45f}, {6.2f, 3.4f, s * 1.55f});
    Cuboid(mesh, body, {s * 6.1f, 1.45f, -1.45f}, {s * 6.2f, 3.4f, 1.45f});
    for (int i = -4; i <= 4; ++i)
      Cuboid(mesh, m.Frame, {i * 1.4f - 0.06f, 1.45f, s * 1.55f},
             {i * 1.4f + 0.06f, 3.4f, s * 1.6f});
  }
  Cuboid(mesh, coal, {-6.1f, 1.45f, -1.45f}, {6.1f, 3.1f, 1.45f});
  AddLamps(model, scene.Root, 6.5f, 1.9f, 0.9f, TAIL_LAMP, m);
  scene.Root.Entities = {model.Mesh("OffenerGueterwagen", mesh)};
  return model.Write(scene);
}

// A covered wagon: brown walls, a grey arched roof and a sliding door on each side.
TContent GedeckterGueterwagen(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.1f, 0.1f, 0.1f});
  const auto [body, roof, door, beam] = Materials(model, {{"Kasten", {0.45f, 0.2f, 0.13f}},
                                                          {"Dach", {0.55f, 0.55f, 0.53f}},
                                                          {"Tuer", {0.38f, 0.17f, 0.11f}},
                                                          {"Pufferbohle", {0.08f, 0.08f, 0.08f}}});
  TMeshBuilder mesh;
  TKXModelSceneDecl scene;
  scene.Root.Name = "GedeckterGueterwagen";
  WagonUnderframe(model, mesh, scene.Root, {6.0f, 1.45f}, m, beam);
  mesh.Box(body, {-6.0f, 1.45f, -1.5f}, {6.0f, 4.0f, 1.5f});
  std::vector<TVector3> arch;
  for (int i = 0; i <= 6; ++i) {
    const float a = PI * static_cast<float>(i) / 6;
    arch.push_back({-6.1f, 4.0f + 0.4f * std::sin(a), -1.55f * std::cos(a)});
  }
  mesh.Prism(roof, arch, {12.2f, 0, 0});
  for (float s : {-1.0f, 1.0f}) {
    mesh.Panel(door, {0, 2.7f, s * 1.5f}, {1.0f, 0, 0}, {0, 1.2f, 0}, {0, 0, s}, 0.03f);
    Cuboid(mesh, m.Frame, {-1.2f, 3.95f, s * 1.5f}, {1.2f, 4.02f, s * 1.6f});
  }
  AddLamps(model, scene.Root, 6.3f, 1.9f, 0.9f, TAIL_LAMP, m);
  scene.Root.Entities = {model.Mesh("GedeckterGueterwagen", mesh)};
  return model.Write(scene);
}

// A stake wagon loaded with logs.
TContent Rungenwagen(const std::string& path) {
  TModelPackage model(path);
  const TVehicleMaterials m = VehicleMaterials(model, {0.1f, 0.1f, 0.1f});
  const auto [deck, bark, cut, beam] = Materials(model, {{"Ladeflaeche", {0.36f, 0.27f, 0.18f}},
                                                         {"Rinde", {0.3f, 0.22f, 0.15f}},
                                                         {"Schnittflaeche", {0.78f, 0.66f, 0.45f}},
                                                         {"Pufferbohle", {0.08f, 0.08f, 0.08f}}});
  TMeshBuilder mesh;
  TKXModelSceneDecl scene;
  scene.Root.Name = "Rungenwagen";
  WagonUnderframe(model, mesh, scene.Root, {6.6f, 1.45f}, m, beam);
  Cuboid(mesh, deck, {-6.6f, 1.45f, -1.45f}, {6.6f, 1.55f, 1.45f});
  for (float s : {-1.0f, 1.0f})
    for (int i = -3; i <= 3; ++i)
      Cuboid(mesh, m.Frame, {i * 2.0f - 0.07f, 1.55f, s * 1.38f - 0.07f},
             {i * 2.0f + 0.07f, 3.2f, s * 1.38f + 0.07f});
  int log = 0;
  for (int row = 0; row < 3; ++row)
    for (int i = 0; i < 4 - row; ++i, ++log) {
      const float r = 0.33f;
      const float z = (static_cast<float>(i) - (3 - row) / 2.0f) * 0.68f;
      const float y = 1.55f + r + row * 0.58f;
      const float jitter = 0.15f * static_cast<float>(log % 3);
      mesh.Cylinder(bark, {-6.3f + jitter, y, z}, {6.3f - jitter, y, z}, r, 10);
      for (float e : {-1.0f, 1.0f})
        mesh.Panel(cut, {e * (6.3f - jitter), y, z}, {0, 0, r * 0.85f}, {0, r * 0.85f, 0},
                   {e, 0, 0}, 0.01f);
    }
  AddLamps(model, scene.Root, 6.9f, 1.9f, 0.9f, TAIL_LAMP, m);
  scene.Root.Entities = {model.Mesh("Rungenwagen", mesh)};
  return model.Write(scene);
}
