// The per-manager track caches.
#include "track/RRTrackServices.h"

#include <cstring>
#include <exception>

#include "KXException.h"
#include "track/RRTrackRoute.h"

namespace {

// The object in slot index, made by make from the manager's content on first use. A failure is
// remembered with its reason, so missing content is not looked for again every frame.
template <class T, size_t N, class TMake>
T* LoadOnce(std::array<std::unique_ptr<T>, N>& slots, std::array<bool, N>& failed, size_t index,
            TKXResourceManager* resources, std::string& error, TMake make) {
  if (index >= N) return nullptr;
  if (!slots[index] && !failed[index]) {
    try {
      if (!resources) throw EKXException("Keine Ressourcen für die Gleisdarstellung");
      slots[index] = make(*resources);
    } catch (const std::exception& e) {
      failed[index] = true;
      error = e.what();
    }
  }
  return slots[index].get();
}

}  // namespace

bool TRRFixedRouteKey::operator==(const TRRFixedRouteKey& other) const {
  return std::memcmp(Values, other.Values, sizeof(Values)) == 0;
}

size_t TRRFixedRouteKeyHash::operator()(const TRRFixedRouteKey& key) const {
  uint32_t words[sizeof(key.Values) / sizeof(float)];
  std::memcpy(words, key.Values, sizeof(words));
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : words) h = (h ^ w) * 1099511628211ull;
  return static_cast<size_t>(h);
}

TRRTrackGeometry* TRRTrackServices::TrackGeometry(TRRTrackGeometryKind kind) {
  return LoadOnce(FGeometries, FGeometryFailed, static_cast<size_t>(kind),
                  Manager.ContentResources(), TrackContentError,
                  [kind](TKXResourceManager& resources) {
                    auto geometry = MakeTrackGeometry(kind, resources);
                    // Vehicles stand on the bed as the content builds it, not on a stand-in box.
                    if (kind == tgBedLow)
                      SetTrackBedBounds(geometry->BoundsMin, geometry->BoundsMax);
                    return geometry;
                  });
}

TRRTrackEffect* TRRTrackServices::TrackEffect(TRRTrackEffectKind kind) {
  return LoadOnce(FEffects, FEffectFailed, static_cast<size_t>(kind), Manager.ContentResources(),
                  TrackContentError, [kind](TKXResourceManager& resources) {
                    return std::make_unique<TRRTrackEffect>(kind, resources);
                  });
}
