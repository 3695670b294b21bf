// Joining two open track ends: chain search on a worker thread, the checks, laying the chain.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "KXMath.h"

class TRRDatabaseNode;
class TRREntityDescription;
class TRREntityManager;
class TRRTrack;
class TRRTrackRouteContact;

namespace RRTrackSolutionText {
inline constexpr std::string_view Caption = "Inkompatible Gleise";
inline constexpr std::string_view DifferentSystems =
    "Die ausgewählten Gleise unterscheiden sich im Gleissystem.";
inline constexpr std::string_view NoFreeContacts =
    "Die ausgewählten Gleise bieten keine freien Kontaktmöglichkeiten. Bedenken Sie, dass nur die "
    "aktiven Spuren von Weichen zur Lösung einbezogen werden.";
}  // namespace RRTrackSolutionText

// One search candidate: a catalog straight or curve, as catalogued (variant 0, entered at contact
// 0) or mirrored (variant 1, entered at contact 1).
struct TSolutionTrack {
  const TRREntityDescription* Description = nullptr;  // the catalog's, not owned; may be null
  float L1 = 0;
  float Angle = 0;
  float Radius = 0;
  float L2 = 0;
  int32_t Variant = 0;
};
// A chain refers to the candidates of the search that found it.
using TSolutionChain = std::vector<const TSolutionTrack*>;

// Variant 1 negates angle and radius and swaps the straight parts, because walking a piece from
// its far end meets L2 first; for the usual symmetric curves the swap changes nothing.
TSolutionTrack MakeSolutionTrack(const TRREntityDescription& description, int32_t variant);
// Below the first node called trackSystem (depth-first, a node before its children), every
// straight in catalog order and every curve followed by its mirror image. None without catalog.
std::vector<TSolutionTrack> CollectSolutionCandidates(const TRRDatabaseNode* trackCatalog,
                                                      std::string_view trackSystem);

// The two open contacts to join, or why there are none.
enum class TSolutionRefusal { None, DifferentSystems, NoFreeContacts };
struct TSolutionEnds {
  TSolutionRefusal Refusal = TSolutionRefusal::None;
  TRRTrackRouteContact* Start = nullptr;
  TRRTrackRouteContact* End = nullptr;
};
// Same track system required; then the closest pair of unconnected, connectable contacts (only
// the active route of a switch counts), the first on ties. Main thread: FindConnection recolours.
TSolutionEnds FindSolutionEnds(TRRTrack& start, TRRTrack& end);

// The depth-first search itself, without threads. The plane of the search is x/z: the target lies
// at (0, 0, distance) and every piece is laid flat. Callbacks run on the searching thread.
class TSolutionSearch {
 public:
  static constexpr int32_t MaxSolutions = 20;
  static constexpr int32_t MaxDepth = 5;
  static constexpr int64_t ProgressStep = 10000;

  // maxPieces is clamped to 1..MaxDepth; tolerance in cm; startDirection is used in x/z only.
  // With prune set, subtrees that provably hold no solution are skipped: the same solutions in
  // the same order, and Visited still advances by the size of each skipped subtree.
  TSolutionSearch(std::vector<TSolutionTrack> candidates, int32_t maxPieces, float tolerance,
                  float targetDistance, const TVector3& startDirection, bool prune = true);

  // Searches once. stop, when given, is polled after each candidate.
  void Run(const std::atomic<bool>* stop = nullptr);

  const std::vector<TSolutionTrack>& Candidates() const { return FCandidates; }
  const TSolutionChain& Chain() const { return FChain; }
  int32_t MaxPieces() const { return FMaxPieces; }
  float ToleranceSquared() const { return FToleranceSquared; }
  const TVector3& Target() const { return FTarget; }
  bool Prunes() const { return FPrune; }

  int32_t SolutionCount = 0;
  int64_t Visited = 0;
  int64_t Total = 0;  // m + m² + … + m^MaxPieces
  // Visited crossed a multiple of ProgressStep, and once at the start and at the end.
  std::function<void()> Progress;
  // Chain() holds a solution.
  std::function<void()> Solution;

 private:
  // A candidate's displacement and turn in the frame of its entry: side (x') and forward.
  struct TStep {
    float Side, Forward, Cos, Sin;
  };
  void Descend(float px, float pz, float dx, float dz);
  bool MayReach(float px, float pz, float dx, float dz, int32_t left) const;
  void Count(int64_t nodes);
  bool Stopping() const;

  std::vector<TSolutionTrack> FCandidates;
  std::vector<TStep> FSteps;
  int32_t FMaxPieces;
  float FToleranceSquared;
  float FTolerance;
  TVector3 FTarget;
  TVector3 FStartDirection;
  bool FPrune;
  TSolutionChain FChain;
  const std::atomic<bool>* FStop = nullptr;
  // Indexed by the pieces left, 0..MaxDepth.
  std::array<int64_t, MaxDepth + 1> FSubtree{};  // nodes below a node
  std::array<float, MaxDepth + 1> FReach{};      // that many longest chords
  float FShortestChord = 0;
  float FLongestChord = 0;
  float FMaxTurn = 0;       // largest heading change of one piece
  float FMaxChordTurn = 0;  // largest angle between a piece's chord and its entry heading
};

// The search on a worker thread. Its callbacks are handed to the thread that calls Drain (the
// main thread) and run there while the worker waits, so they may read Search freely. Stopping
// is cooperative; the destructor stops and joins.
class TSolutionThread {
 public:
  using TCallback = std::function<void(TSolutionThread&)>;

  // Reads the catalog and the contacts here, on the calling thread: the worker never touches
  // shared data. tolerance in cm.
  TSolutionThread(const TRRDatabaseNode* trackCatalog, std::string_view trackSystem,
                  const TRRTrackRouteContact& start, const TRRTrackRouteContact& end,
                  int32_t maxPieces, float tolerance, bool prune = true);
  ~TSolutionThread();
  TSolutionThread(const TSolutionThread&) = delete;
  TSolutionThread& operator=(const TSolutionThread&) = delete;

  // Set the callbacks before.
  void Start();
  // Asks the worker to stop and waits for it; a callback it was waiting to hand over is dropped.
  // Never from inside a callback.
  void Stop();
  // Runs the callback the worker is waiting to hand over; waits up to wait for one. False when
  // none came.
  bool Drain(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // The worker has left its search (nothing more will be handed over).
  bool Finished();

  TCallback OnProgress;
  TCallback OnSolution;
  TSolutionSearch Search;

 private:
  void Body();
  void Handover(const TCallback& callback);

  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::condition_variable FSignal;
  const TCallback* FPending = nullptr;
  bool FFinished = false;
};

// Lays the chain from the start contact: each piece is created from its candidate's description
// under the project's root node (with fresh IDs), entered at contact Variant and snapped onto the
// previous piece's far contact. The new pieces become the selection. No undo step is recorded.
std::vector<TRRTrack*> CreateSolutionTracks(TRREntityManager& manager, const TSolutionChain& chain,
                                            const TRRTrackRouteContact& start);
