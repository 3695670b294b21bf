// The class registry: names and hashes. The constructors come from the model's top unit, which
// knows every kind; the core below it knows none of them.
#include "core/RREntityClass.h"

#include <array>

#include "KXHashString.h"

namespace {

namespace N = RREntityClassName;

// Builds one table of entity classes on first use and answers lookups in it by hash or by name.
// The constructor fills in names and hashes, then has BindEntityConstructors supply the
// constructors through Bind; after that the table is only read. Lookups walk it from the front,
// and the entries they return stay in place until the program ends.
struct TRegistry {
  std::array<TRREntityClass, 23> Classes;

  TRegistry() {
    const std::string_view names[23] = {N::Light,
                                        N::Camera,
                                        N::CameraTarget,
                                        N::StaticGroup,
                                        N::SelectionGroup,
                                        N::Panel,
                                        N::Model,
                                        N::TrackVehicle,
                                        N::Vegetation,
                                        N::Catenary,
                                        N::Barrier,
                                        N::VehicleBuilding,
                                        N::LinearTrack,
                                        N::CurveTrack,
                                        N::FlexibleTrack,
                                        N::SwitchTrack,
                                        N::ThreeWaySwitchTrack,
                                        N::CrossTrack,
                                        N::CrossSwitchTrack,
                                        N::StopTrack,
                                        N::TurntableTrack,
                                        N::Signal,
                                        N::Primitive};
    // Names must be in place before the binding below, since Bind finds its entry by name; a class
    // nobody binds keeps the null constructor.
    for (size_t i = 0; i < Classes.size(); ++i)
      Classes[i] = {names[i], StringHash(names[i]), nullptr};
    BindEntityConstructors(
        [this](std::string_view name, TRREntityConstructor construct) { Bind(name, construct); });
  }

  // A name outside the table is ignored without an error, and a second call for the same name
  // replaces the first constructor.
  void Bind(std::string_view name, TRREntityConstructor construct) {
    for (TRREntityClass& entityClass : Classes)
      if (entityClass.Name == name) entityClass.Construct = construct;
  }
};

const TRegistry& Registry() {
  // Built once even when threads race to the first call. BindEntityConstructors runs inside this
  // initialization, so it must not call the lookups, which would enter it again.
  static const TRegistry registry;
  return registry;
}

}  // namespace

std::span<const TRREntityClass> EntityClasses() {
  return Registry().Classes;
}

const TRREntityClass* FindEntityClass(uint32_t hash) {
  // If two names shared a hash, the earlier entry would win.
  for (const TRREntityClass& entityClass : Registry().Classes)
    if (entityClass.Hash == hash) return &entityClass;
  return nullptr;
}

const TRREntityClass* FindEntityClass(std::string_view name) {
  for (const TRREntityClass& entityClass : Registry().Classes)
    if (entityClass.Name == name) return &entityClass;
  return nullptr;
}
