// The per-manager track caches.
#include "track/RRTrackServices.h"

#include <exception>

#include "KXException.h"
#include "track/RRTrackRoute.h"

TRRTrackGeometry* TRRTrackServices::TrackGeometry(TRRTrackGeometryKind kind) {
  const auto index = static_cast<size_t>(kind);
  if (index >= FGeometries.size()) return nullptr;
  if (!FGeometries[index] && !FGeometryFailed[index]) {
    TKXResourceManager* resources = Manager.ContentResources();
    try {
      if (!resources) throw EKXException("Keine Ressourcen für die Gleisdarstellung");
      FGeometries[index] = MakeTrackGeometry(kind, *resources);
      // Vehicles stand on the bed as the content builds it, not on the stand-in box.
      if (kind == tgBedLow)
        SetTrackBedBounds(FGeometries[index]->BoundsMin, FGeometries[index]->BoundsMax);
    } catch (const std::exception& error) {
      FGeometryFailed[index] = true;
      TrackContentError = error.what();
    }
  }
  return FGeometries[index].get();
}

TRRTrackEffect* TRRTrackServices::TrackEffect(TRRTrackEffectKind kind) {
  const auto index = static_cast<size_t>(kind);
  if (index >= FEffects.size()) return nullptr;
  if (!FEffects[index] && !FEffectFailed[index]) {
    TKXResourceManager* resources = Manager.ContentResources();
    try {
      if (!resources) throw EKXException("Keine Ressourcen für die Gleisdarstellung");
      FEffects[index] = std::make_unique<TRRTrackEffect>(kind, *resources);
    } catch (const std::exception& error) {
      FEffectFailed[index] = true;
      TrackContentError = error.what();
    }
  }
  return FEffects[index].get();
}
