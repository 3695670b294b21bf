// The grid of contact positions behind connection lookups.
#include "track/RRContactIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "KXMathUtils.h"
#include "track/RRTrack.h"
#include "track/RRTrackServices.h"

namespace {

int32_t CellCoordinate(float v) {
  const float c = std::floor(v / TRRContactIndex::CellSize);
  // Far-off or undefined positions share the edge cells; they still pass the exact test below.
  if (!(c > -1e9f)) return -1000000000;
  if (c > 1e9f) return 1000000000;
  return static_cast<int32_t>(c);
}

}  // namespace

size_t TRRContactIndex::TCellHash::operator()(const TCell& c) const {
  const uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(c.X)) * 73856093u) ^
                     (static_cast<uint64_t>(static_cast<uint32_t>(c.Y)) * 19349663u) ^
                     (static_cast<uint64_t>(static_cast<uint32_t>(c.Z)) * 83492791u);
  return static_cast<size_t>(h);
}

TRRContactIndex::TCell TRRContactIndex::CellOf(const TVector3& p) {
  return {CellCoordinate(p.x), CellCoordinate(p.y), CellCoordinate(p.z)};
}

TRRContactIndex::TPiece& TRRContactIndex::PieceOf(const TRRTrack& track) {
  return const_cast<TRRTrack&>(track).FContactPiece;
}

TRRContactIndex* TRRContactIndex::Of(const TRREntityManager* manager) {
  TRRTrackServices* services = TRRTrackServices::Find(manager);
  return services ? services->Contacts.get() : nullptr;
}

void TRRContactIndex::Join(TRRTrack& track) {
  if (!track.Manager) return;
  auto& slot = TRRTrackServices::Of(*track.Manager).Contacts;
  if (!slot) slot = std::make_unique<TRRContactIndex>();
  TPiece& piece = PieceOf(track);
  piece.Order = slot->FNextOrder++;
  piece.Slots.clear();
  piece.Pending = slot->FPending.size();
  piece.Joined = true;
  piece.Filed = false;
  slot->FPending.push_back(&track);
  ++slot->FUnfiled;
  ++slot->FPieceCount;
}

void TRRContactIndex::Unfiled(int32_t change) const {
  FUnfiled += change;
  // Every piece filed: the pending list holds nothing more to do.
  if (FUnfiled == 0) FPending.clear();
}

void TRRContactIndex::Leave(TRRTrack& track) {
  TRRTrackServices* services = TRRTrackServices::Find(track.Manager);
  if (!services || !services->Contacts) return;
  TRRContactIndex& index = *services->Contacts;
  TPiece& piece = PieceOf(track);
  if (!piece.Joined) return;
  index.Unfile(track, piece);
  if (!piece.Filed) {
    index.FPending[piece.Pending] = nullptr;
    index.Unfiled(-1);
  }
  piece.Joined = false;
  piece.Filed = false;
  // The last piece to leave frees the grid.
  if (--index.FPieceCount == 0) services->Contacts.reset();
}

void TRRContactIndex::Unfile(TRRTrack&, TPiece& piece) {
  // Swap-removal: the order inside a cell does not matter (lookups compare piece orders), and
  // pieces stacked on one spot would otherwise make every move scan them all. The slot of the
  // item moved into the hole is corrected, which may be one of this piece's own later slots.
  for (size_t k = 0; k < piece.Slots.size(); ++k) {
    const TSlot slot = piece.Slots[k];
    // Spent slots must not be mistaken for the moved item's slot below.
    piece.Slots[k].Index = std::numeric_limits<size_t>::max();
    const auto it = FCells.find(slot.Cell);
    if (it == FCells.end()) continue;
    std::vector<TItem>& items = it->second;
    const size_t last = items.size() - 1;
    if (slot.Index != last) {
      items[slot.Index] = items[last];
      for (TSlot& moved : PieceOf(items[slot.Index].Contact->Route.Track).Slots)
        if (moved.Cell == slot.Cell && moved.Index == last) {
          moved.Index = slot.Index;
          break;
        }
    }
    items.pop_back();
    if (items.empty()) FCells.erase(it);
  }
  piece.Slots.clear();
}

void TRRContactIndex::Place(TRRTrack& track) {
  TPiece& piece = PieceOf(track);
  // A piece not filed yet waits for the first lookup, which reads its positions as they are
  // then: opening a large layout updates every piece once and would file them all for nothing
  // when no lookup follows.
  if (!piece.Joined || !piece.Filed) return;
  Unfile(track, piece);
  File(track, piece);
}

void TRRContactIndex::File(TRRTrack& track, TPiece& piece) {
  piece.Slots.reserve(track.Routes.size() * 2);
  for (const auto& route : track.Routes)
    for (const auto& contact : route->Contacts) {
      const TVector3 position = contact->WorldPosition();
      const TCell cell = CellOf(position);
      std::vector<TItem>& items = FCells[cell];
      piece.Slots.push_back({cell, items.size()});
      items.push_back({contact.get(), position});
    }
  if (!std::exchange(piece.Filed, true)) Unfiled(-1);
}

void TRRContactIndex::FilePending() const {
  if (FPending.empty()) return;
  auto* self = const_cast<TRRContactIndex*>(this);
  // File clears the list with the last unfiled piece.
  const std::vector<TRRTrack*> pending = std::move(FPending);
  FPending.clear();
  for (TRRTrack* track : pending)
    if (track && !PieceOf(*track).Filed) self->File(*track, PieceOf(*track));
}

TRRTrackRouteContact* TRRContactIndex::Find(const TRRTrack& own, const TVector3& position,
                                            float toleranceSquared, bool& viaInactive) const {
  FilePending();
  const float reach = std::sqrt(toleranceSquared);
  const TCell low = CellOf(position - TVector3{reach, reach, reach});
  const TCell high = CellOf(position + TVector3{reach, reach, reach});
  TRRTrackRouteContact* best = nullptr;
  int64_t bestOrder = std::numeric_limits<int64_t>::max();
  int32_t bestRank = 0;
  for (int64_t x = low.X; x <= high.X; ++x)
    for (int64_t y = low.Y; y <= high.Y; ++y)
      for (int64_t z = low.Z; z <= high.Z; ++z) {
        const auto cell = FCells.find(
            {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)});
        if (cell == FCells.end()) continue;
        for (const TItem& item : cell->second) {
          const TRRTrackRouteContact& contact = *item.Contact;
          const TRRTrack& piece = contact.Route.Track;
          if (&piece == &own || !contact.Connectable ||
              !(DistanceSquared(position, item.Position) < toleranceSquared))
            continue;
          const int64_t order = PieceOf(piece).Order;
          // The piece's own search order: a switch's active route before its other routes.
          const bool active = piece.IsSwitch && contact.Route.Index == piece.ActiveRoute;
          const int32_t rank = active ? contact.Index : 2 + 2 * contact.Route.Index + contact.Index;
          if (order < bestOrder || (order == bestOrder && rank < bestRank)) {
            best = item.Contact;
            bestOrder = order;
            bestRank = rank;
          }
        }
      }
  if (best)
    viaInactive = best->Route.Track.IsSwitch && best->Route.Index != best->Route.Track.ActiveRoute;
  return best;
}

void TRRContactIndex::PiecesNear(const TRRTrack& own, const std::vector<TVector3>& positions,
                                 float toleranceSquared, std::vector<TRRTrack*>& pieces) const {
  FilePending();
  std::vector<std::pair<int64_t, TRRTrack*>> found;
  const float reach = std::sqrt(toleranceSquared);
  for (const TVector3& position : positions) {
    const TCell low = CellOf(position - TVector3{reach, reach, reach});
    const TCell high = CellOf(position + TVector3{reach, reach, reach});
    for (int64_t x = low.X; x <= high.X; ++x)
      for (int64_t y = low.Y; y <= high.Y; ++y)
        for (int64_t z = low.Z; z <= high.Z; ++z) {
          const auto cell = FCells.find(
              {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)});
          if (cell == FCells.end()) continue;
          for (const TItem& item : cell->second) {
            TRRTrack& piece = item.Contact->Route.Track;
            if (&piece == &own || !item.Contact->Connectable ||
                !(DistanceSquared(position, item.Position) < toleranceSquared))
              continue;
            found.emplace_back(PieceOf(piece).Order, &piece);
          }
        }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const auto& [order, piece] : found) pieces.push_back(piece);
}
