// The spatial index of contact world positions that connection lookups use instead of visiting
// every track piece.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "KXMath.h"

class TRREntityManager;
class TRRTrack;
class TRRTrackRouteContact;

// One index per entity manager (kept by its track service), holding the contacts of its track
// pieces in a uniform grid. It answers exactly as the plain search would: among all matches the
// piece that comes first in the manager's track list wins, and within a piece the search order of
// that piece (a switch's active route first). The list order is kept as a join sequence: pieces
// join when they are registered, which is also when the manager appends them to its list, and the
// manager removes them in order.
//
// Positions are stored as computed from the track's world matrix at its last transform update (or
// shape change), which is also what a contact reports, so stored and live values are identical. A
// piece that joined is filed at the next lookup, from its matrix as it is then: a new piece's
// matrix is not final before its first update, and filing every piece of a large layout while it
// opens cost the opening a good part of its time although nothing may look up before the first
// frame.
class TRRContactIndex {
 public:
  // The index of manager's pieces; null when it has none.
  static TRRContactIndex* Of(const TRREntityManager* manager);
  // Enters a newly registered track (with a manager); its contacts are placed at the next
  // lookup.
  static void Join(TRRTrack& track);
  // Removes the track; frees the manager's index with its last piece.
  static void Leave(TRRTrack& track);

  // Re-reads the world positions of every contact of a filed track; one still waiting for the
  // next lookup is left to it.
  void Place(TRRTrack& track);

  // The first contact, in search order, of a piece other than own that is connectable and lies
  // closer than sqrt(toleranceSquared) to position; null when none.
  TRRTrackRouteContact* Find(const TRRTrack& own, const TVector3& position, float toleranceSquared,
                             bool& viaInactive) const;

  // Adds to pieces every piece other than own (once, in the manager's list order) that has a
  // connectable contact closer than sqrt(toleranceSquared) to one of positions.
  void PiecesNear(const TRRTrack& own, const std::vector<TVector3>& positions,
                  float toleranceSquared, std::vector<TRRTrack*>& pieces) const;

  // As wide as the largest snapping reach (two gauge scales of the largest width, G), so a snap
  // query looks into at most three cells per axis; the connection tolerance is far smaller.
  static constexpr float CellSize = 8.0f;

  struct TCell {
    int32_t X, Y, Z;
    bool operator==(const TCell&) const = default;
  };
  // Where one contact of a piece is filed: its cell and its place in that cell's list.
  struct TSlot {
    TCell Cell;
    size_t Index;
  };
  // What the index keeps of one piece. The piece holds it, so that joining costs no allocation
  // and no lookup has to search for it.
  struct TPiece {
    int64_t Order = 0;
    std::vector<TSlot> Slots;  // kept current, so removal never searches a cell
    size_t Pending = 0;        // its place in the pending list while it is not filed
    bool Joined = false;
    bool Filed = false;
  };

 private:
  struct TCellHash {
    size_t operator()(const TCell& c) const;
  };
  struct TItem {
    TRRTrackRouteContact* Contact;
    TVector3 Position;
  };

  static TCell CellOf(const TVector3& p);
  static TPiece& PieceOf(const TRRTrack& track);
  void Unfile(TRRTrack& track, TPiece& piece);
  void File(TRRTrack& track, TPiece& piece);
  // Files the pieces that joined and were not placed since, so lookups see them.
  void FilePending() const;
  void Unfiled(int32_t change) const;

  // Lookups file the pending pieces first; that changes no answer a lookup gives.
  mutable std::unordered_map<TCell, std::vector<TItem>, TCellHash> FCells;
  // Joined pieces in join order; one that left since is null and skipped.
  mutable std::vector<TRRTrack*> FPending;
  mutable int32_t FUnfiled = 0;
  int64_t FNextOrder = 0;
  size_t FPieceCount = 0;
};
