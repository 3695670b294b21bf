// Joining two open track ends: the chain search, its worker thread, the checks and the laying.
#include "track/RRTrackSolution.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "KXMathUtils.h"
#include "core/RRDatabase.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "track/RRTrack.h"

namespace N = RREntityClassName;

namespace {

// A missing property reads as 0, which LayPiece takes as an absent section; a straight without
// angle and radius is therefore laid from its L1 alone.
float ReadSingle(const TRREntityDescription& description, const char* name) {
  const auto* property = description.Find<TRREntitySingleProperty>(name);
  return property ? property->Value() : 0.0f;
}

// A description without an entity class matches no name, so the collector passes it over.
bool IsClass(const TRREntityDescription& description, std::string_view name) {
  return description.EntityClass() && description.EntityClass()->Name == name;
}

// Looks at the children of the node, not at the node's own description. Three straights and two
// curves below it yield 3 + 2 * 2 = 7 candidates, and that number is the base of the search's
// growth.
void CollectBelow(const TRRDatabaseNode& node, std::vector<TSolutionTrack>& candidates) {
  for (int32_t i = 0; i < node.ChildCount(); ++i) {
    const TRRDatabaseNode& child = *node.Child(i);
    if (child.Description) {
      if (IsClass(*child.Description, N::LinearTrack)) {
        candidates.push_back(MakeSolutionTrack(*child.Description, 0));
      } else if (IsClass(*child.Description, N::CurveTrack)) {
        // The two variants share one description and differ in their numbers and in the contact
        // they are entered at, so the search can bend the same piece either way.
        candidates.push_back(MakeSolutionTrack(*child.Description, 0));
        candidates.push_back(MakeSolutionTrack(*child.Description, 1));
      }
    }
    // Runs for children with and without a description, so pieces nested in plain folders are
    // found as well.
    CollectBelow(child, candidates);
  }
}

// The node itself first, then its subtree in child order.
const TRRDatabaseNode* FindSystem(const TRRDatabaseNode& node, std::string_view name) {
  if (node.Name == name) return &node;
  for (int32_t i = 0; i < node.ChildCount(); ++i)
    if (const TRRDatabaseNode* found = FindSystem(*node.Child(i), name)) return found;
  return nullptr;
}

// Lays one piece's route from the origin heading +z: the displacement across (x) and along (z).
void LayPiece(const TSolutionTrack& c, float& side, float& forward, float& turn) {
  // The piece is walked in three sections: L1 straight ahead, the arc, then L2 along the heading
  // the arc left. With Radius 100 and Angle 0.5 the arc gives side 12.24, forward 47.94 and turn
  // 0.5.
  side = 0;
  forward = 0;
  turn = 0;
  if (c.L1 > 0) forward += c.L1;
  // The product is positive for both variants, since mirroring negates both factors. Radius -100
  // and Angle -0.5 pass the test too and give side -12.24 with the same forward 47.94.
  if (c.Angle * c.Radius > 0) {
    side += c.Radius - c.Radius * std::cos(c.Angle);
    forward += c.Radius * std::sin(c.Angle);
    turn = c.Angle;
  }
  if (c.L2 > 0) {
    side += std::sin(turn) * c.L2;
    forward += std::cos(turn) * c.L2;
  }
}

}  // namespace

TSolutionTrack MakeSolutionTrack(const TRREntityDescription& description, int32_t variant) {
  TSolutionTrack c;
  // The candidate only points at the description, so the catalog entry has to outlive the
  // candidate and the chains that refer to it.
  c.Description = &description;
  c.L1 = ReadSingle(description, "Route0:L1");
  c.Angle = ReadSingle(description, "Route0:Angle");
  c.Radius = ReadSingle(description, "Route0:Radius");
  c.L2 = ReadSingle(description, "Route0:L2");
  c.Variant = variant;
  if (variant == 1) {
    c.Angle = -c.Angle;
    // The signs of radius and angle must change together: LayPiece drops an arc whose product is
    // not positive.
    c.Radius = -c.Radius;
    std::swap(c.L1, c.L2);
  }
  return c;
}

std::vector<TSolutionTrack> CollectSolutionCandidates(const TRRDatabaseNode* trackCatalog,
                                                      std::string_view trackSystem) {
  std::vector<TSolutionTrack> candidates;
  if (!trackCatalog) return candidates;
  // The catalog folder itself is not a system.
  for (int32_t i = 0; i < trackCatalog->ChildCount(); ++i)
    if (const TRRDatabaseNode* system = FindSystem(*trackCatalog->Child(i), trackSystem)) {
      // The first match ends the loop, so a later system of the same name adds nothing. An unknown
      // name leaves the list empty.
      CollectBelow(*system, candidates);
      break;
    }
  return candidates;
}

TSolutionEnds FindSolutionEnds(TRRTrack& start, TRRTrack& end) {
  TSolutionEnds result;
  if (start.TrackSystem != end.TrackSystem) {
    result.Refusal = TSolutionRefusal::DifferentSystems;
    return result;
  }
  // The free contacts of the routes that count, in route and contact order.
  auto freeContacts = [](TRRTrack& track) {
    std::vector<TRRTrackRouteContact*> contacts;
    for (int32_t r = 0; r < track.RouteCount(); ++r) {
      if (track.IsSwitch && r != track.ActiveRoute) continue;
      for (auto& contact : track.Route(r).Contacts) {
        bool viaInactive = false;
        // Any connection found rules the contact out; whether it runs through an inactive route is
        // not looked at here.
        if (contact->Connectable && !contact->FindConnection(viaInactive))
          contacts.push_back(contact.get());
      }
    }
    return contacts;
  };
  const auto starts = freeContacts(start);
  const auto ends = freeContacts(end);
  float best = 1e10f;
  for (TRRTrackRouteContact* a : starts)
    for (TRRTrackRouteContact* b : ends) {
      const float d = a->DistanceSquaredTo(*b);
      if (d < best) {
        best = d;
        result.Start = a;
        result.End = b;
      }
    }
  // Start and End are set together, so testing one is enough. It stays null when either track has
  // no free contact.
  if (!result.Start) result.Refusal = TSolutionRefusal::NoFreeContacts;
  return result;
}

TSolutionSearch::TSolutionSearch(std::vector<TSolutionTrack> candidates, int32_t maxPieces,
                                 float tolerance, float targetDistance,
                                 const TVector3& startDirection, bool prune)
    : FCandidates(std::move(candidates)),
      FMaxPieces(std::clamp(maxPieces, 1, MaxDepth)),
      FToleranceSquared(tolerance * tolerance),
      FTolerance(std::abs(tolerance)),
      FTarget{0, 0, targetDistance},
      FStartDirection(startDirection),
      FPrune(prune) {
  // FSubtree[k] becomes m + m² + … + m^k, the number of chains of 1 to k further pieces. For m =
  // 10 that is 10, 110, 1110 and so on. Descend adds these sums to Visited for skipped branches,
  // which keeps progress comparable to Total.
  const auto m = static_cast<int64_t>(FCandidates.size());
  int64_t power = 1;
  for (int32_t k = 1; k <= MaxDepth; ++k) {
    power *= m;
    FSubtree[k] = FSubtree[k - 1] + power;
  }
  Total = FSubtree[FMaxPieces];

  // Infinity lets the first chord win the minimum; without candidates no chord follows, so the
  // value is 0 instead.
  FShortestChord = FCandidates.empty() ? 0.0f : HUGE_VALF;
  for (const TSolutionTrack& c : FCandidates) {
    float side, forward, turn;
    LayPiece(c, side, forward, turn);
    // FSteps runs parallel to FCandidates, index by index. The trigonometry is done once here,
    // leaving Descend with multiplications and additions.
    FSteps.push_back({side, forward, std::cos(turn), std::sin(turn)});
    const float chord = std::hypot(side, forward);
    FShortestChord = std::min(FShortestChord, chord);
    FLongestChord = std::max(FLongestChord, chord);
    FMaxTurn = std::max(FMaxTurn, std::abs(turn));
    // A chord of length 0 has no direction and is left out. For the arc with side 12.24 and
    // forward 47.94 the chord deviates by 0.25, half the turn of 0.5.
    if (chord > 0) FMaxChordTurn = std::max(FMaxChordTurn, std::abs(std::atan2(side, forward)));
  }
  // A piece may be used again and again: k pieces reach no farther than k longest chords.
  for (int32_t k = 1; k <= MaxDepth; ++k) FReach[k] = k * FLongestChord;
}

void TSolutionSearch::Run(const std::atomic<bool>* stop) {
  FStop = stop;
  FChain.clear();
  FChain.reserve(FMaxPieces);
  SolutionCount = 0;
  Visited = 0;
  if (Progress) Progress();
  // The height part of the start direction is dropped and the rest normalised, because Descend
  // relies on a unit heading. A vertical start leaves nothing to normalise and falls back to the
  // direction of the target.
  TVector3 d{FStartDirection.x, 0, FStartDirection.z};
  const float length = Length(d);
  d = length > 0 ? d / length : TVector3{0, 0, 1};
  Descend(0, 0, d.x, d.z);
  // A stopped search keeps its partial Visited and sends no closing progress call.
  if (Stopping()) return;
  // Chains beyond a solution are not counted, and the solution limit may end the search early, so
  // the counter is set to the full total here.
  Visited = Total;
  if (Progress) Progress();
}

bool TSolutionSearch::Stopping() const {
  // Relaxed order is enough, as the flag alone is read and no other data is published through it.
  return FStop && FStop->load(std::memory_order_relaxed);
}

void TSolutionSearch::Count(int64_t nodes) {
  const int64_t before = Visited;
  Visited += nodes;
  // Compares whole steps before and after: 9990 plus 30 nodes crosses 10000 and reports once. A
  // skipped subtree that crosses several multiples still reports once.
  if (Visited / ProgressStep != before / ProgressStep && Progress) Progress();
}

// Necessary conditions for some chain of `left` more pieces to end within the tolerance, each
// sound with a margin for the float rounding of the laying: the end lies within `left` longest
// chords; its advance towards the target is bounded by how far the heading can turn
// towards it; with one piece left it lies on a ring between the shortest and longest chord.
bool TSolutionSearch::MayReach(float px, float pz, float dx, float dz, int32_t left) const {
  const double vx = FTarget.x - px, vz = FTarget.z - pz;
  const double distance = std::sqrt(vx * vx + vz * vz);
  const double reach = FReach[left];
  // The slack grows with the lengths involved. Tolerance 1, reach 100 and distance 50 give 1 +
  // 0.015 + 0.0001 = 1.0151. Too little slack would let rounding discard branches that hold a
  // solution.
  const double slack = FTolerance + 1e-4 * (reach + distance) + 1e-4;
  if (distance > reach + slack) return false;
  if (left == 1 && distance < FShortestChord - slack) return false;
  // Leaves before the division below, where a distance of 0 would give no usable angle.
  if (distance <= slack) return true;
  // Angle between the heading and the direction to the target.
  const double heading = std::acos(std::clamp((dx * vx + dz * vz) / distance, -1.0, 1.0));
  double advance = 0;
  for (int32_t i = 0; i < left; ++i) {
    // Before piece i, the i pieces ahead of it can have turned the heading by at most i *
    // FMaxTurn, and its own chord deviates by at most FMaxChordTurn more.
    const double spread = i * static_cast<double>(FMaxTurn) + FMaxChordTurn + 1e-4;
    const double c = std::cos(std::max(0.0, heading - spread));
    // A negative cosine means that even the best direction leads away from the target, where the
    // shortest chord loses least. Facing away with all chords 49.48, turn 0.5 and chord angle
    // 0.25, two pieces advance about -47.94 - 36.20 = -84.14, so the branch is dropped.
    advance += c >= 0 ? FLongestChord * c : FShortestChord * c;
  }
  return advance >= distance - slack;
}

void TSolutionSearch::Descend(float px, float pz, float dx, float dz) {
  // Stays at least 1, because the recursion below runs only while more than one piece is left.
  const int32_t left = FMaxPieces - static_cast<int32_t>(FChain.size());
  if (FPrune && !MayReach(px, pz, dx, dz, left)) {
    Count(FSubtree[left]);
    return;
  }
  for (size_t i = 0; i < FCandidates.size(); ++i) {
    const TStep& s = FSteps[i];
    // The pointer leads into FCandidates, which must not change while a chain is in use. The piece
    // is pushed before the test so that Chain() is complete when Solution runs.
    FChain.push_back(&FCandidates[i]);
    Count(1);
    // Side x' = (0, 1, 0) × d = (dz, 0, -dx).
    const float nx = px + s.Side * dz + s.Forward * dx;
    const float nz = pz - s.Side * dx + s.Forward * dz;
    const float ex = nx - FTarget.x, ez = nz - FTarget.z;
    // Only the position is compared, not the heading at the end. The test is strict, so a
    // tolerance of 0 accepts nothing. A chain that hits is not extended further.
    if (ex * ex + ez * ez < FToleranceSquared) {
      ++SolutionCount;
      if (Solution) Solution();
    } else if (left > 1) {
      // Turns the heading by the piece's angle: from (0, 1) a turn of 0.5 leads to (0.479, 0.878).
      Descend(nx, nz, dx * s.Cos + dz * s.Sin, dz * s.Cos - dx * s.Sin);
    }
    FChain.pop_back();
    // Checked after the pop, so the chain shrinks properly on the way out. The callers make the
    // same check and leave their loops in turn.
    if (Stopping() || SolutionCount >= MaxSolutions) break;
  }
}

namespace {

// The search problem in its own frame: z towards the target, y as near world up as that allows.
TSolutionSearch MakeSearch(const TRRDatabaseNode* trackCatalog, std::string_view trackSystem,
                           const TRRTrackRouteContact& start, const TRRTrackRouteContact& end,
                           int32_t maxPieces, float tolerance, bool prune) {
  const TVector3 t = end.WorldPosition() - start.WorldPosition();
  const float distance = Length(t);
  const TVector3 z = distance > 0 ? t / distance : TVector3{0, 0, 1};
  // For a target along world +x, z is (1, 0, 0), x becomes (0, 0, -1) and y (0, 1, 0). A start
  // contact facing the target then has the direction (0, 0, 1) in this frame.
  TVector3 x = Cross(TVector3{0, 1, 0}, z);
  // A target straight above or below leaves x free; any horizontal axis will do.
  x = LengthSquared(x) > 0 ? D3DXVec3Normalize(x) : TVector3{1, 0, 0};
  const TVector3 y = Cross(z, x);
  const TVector3 w = start.WorldDirection();
  const TVector3 direction{Dot(w, x), Dot(w, y), Dot(w, z)};
  return TSolutionSearch(CollectSolutionCandidates(trackCatalog, trackSystem), maxPieces, tolerance,
                         distance, direction, prune);
}

}  // namespace

TSolutionThread::TSolutionThread(const TRRDatabaseNode* trackCatalog, std::string_view trackSystem,
                                 const TRRTrackRouteContact& start, const TRRTrackRouteContact& end,
                                 int32_t maxPieces, float tolerance, bool prune)
    : Search(MakeSearch(trackCatalog, trackSystem, start, end, maxPieces, tolerance, prune)) {}

TSolutionThread::~TSolutionThread() {
  // Destroying a std::thread that is still joinable would terminate the program.
  Stop();
}

void TSolutionThread::Start() {
  // Does nothing while a thread is running or has finished but not been joined. After Stop a new
  // search can begin.
  if (FThread.joinable()) return;
  FStop = false;
  FFinished = false;
  // Replaces whatever was set on Search directly; callers use OnProgress and OnSolution instead.
  Search.Progress = [this] { Handover(OnProgress); };
  Search.Solution = [this] { Handover(OnSolution); };
  FThread = std::thread([this] { Body(); });
}

void TSolutionThread::Stop() {
  {
    // The flag is atomic for the polling search, yet set under the mutex: otherwise the worker
    // could test its wait condition, miss the notification and sleep on. The join comes after the
    // lock is released, since Body needs the mutex to finish.
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FSignal.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSolutionThread::Body() {
  Search.Run(&FStop);
  {
    std::lock_guard lock(FMutex);
    FFinished = true;
  }
  FSignal.notify_all();
}

void TSolutionThread::Handover(const TCallback& callback) {
  // Without a callback the worker goes straight on and does not wait for Drain.
  if (!callback) return;
  std::unique_lock lock(FMutex);
  if (FStop) return;
  FPending = &callback;
  FSignal.notify_all();
  // Blocks the search until Drain has run the callback or Stop has been called.
  FSignal.wait(lock, [this] { return !FPending || FStop; });
  FPending = nullptr;
}

bool TSolutionThread::Drain(std::chrono::milliseconds wait) {
  std::unique_lock lock(FMutex);
  // Also wakes when the worker has finished or was never started, so the caller does not sit out
  // the whole wait for nothing.
  FSignal.wait_for(lock, wait, [this] { return FPending || FFinished || !FThread.joinable(); });
  if (!FPending) return false;
  const TCallback* callback = FPending;
  // The worker keeps waiting until the callback is done, so the lock can go.
  lock.unlock();
  (*callback)(*this);
  lock.lock();
  // Cleared only after the callback has returned. Clearing it earlier would let the worker resume
  // and alter the chain being read.
  FPending = nullptr;
  lock.unlock();
  FSignal.notify_all();
  return true;
}

bool TSolutionThread::Finished() {
  std::lock_guard lock(FMutex);
  return FFinished;
}

std::vector<TRRTrack*> CreateSolutionTracks(TRREntityManager& manager, const TSolutionChain& chain,
                                            const TRRTrackRouteContact& start) {
  std::vector<TRRTrack*> pieces;
  const TRRTrackRouteContact* target = &start;
  for (const TSolutionTrack* candidate : chain) {
    // A skipped candidate leaves target as it was, so the next piece snaps onto the last one laid.
    if (!candidate->Description) continue;
    // The catalog's description stays untouched: renumbering writes IDs into it.
    const auto description = candidate->Description->Clone();
    auto* track =
        dynamic_cast<TRRTrack*>(manager.CreateEntity(&manager.Root(), *description, true));
    if (!track || track->RouteCount() == 0) {
      delete track;
      continue;
    }
    track->Update(false);
    const TRRTrackRouteContact& entry = *track->Route(0).Contacts[candidate->Variant];
    const TSnapPose pose = SnapTransform(entry, *target);
    track->SetWorldOrientation(pose.Rotation);
    track->SetWorldPosition(pose.Position);
    // Repeated after the move, before the far contact serves as target for the next piece.
    track->Update(false);
    pieces.push_back(track);
    // The exit is the contact that was not entered: variant 0 leaves at 1, variant 1 at (1 + 1) %
    // 2 = 0.
    target = track->Route(0).Contacts[(candidate->Variant + 1) % 2].get();
  }
  manager.BeginUpdate();
  manager.Select(nullptr, false);
  for (TRRTrack* piece : pieces) manager.Select(piece, true);
  manager.EndUpdate();
  return pieces;
}
