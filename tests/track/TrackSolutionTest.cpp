// Track solution: search (pruned vs full), worker thread, checks and laying connected pieces.
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "TrackFixture.h"
#include "core/RRDatabase.h"
#include "track/RRTrackSolution.h"

namespace N = RREntityClassName;

namespace {

constexpr float Deg30 = 0.5235988f;
constexpr float Pi = 3.14159265f;

TSolutionTrack Straight(float length) {
  return {nullptr, length, 0, 0, 0, 0};
}
TSolutionTrack Curve(float radius, float angle, float l1 = 0, float l2 = 0) {
  return {nullptr, l1, angle, radius, l2, 0};
}

struct TRun {
  std::vector<std::vector<int>> Solutions;  // candidate indices
  std::vector<int64_t> Progress;            // Visited at each report
  int64_t Total = 0;
};

TRun Search(const std::vector<TSolutionTrack>& candidates, int32_t maxPieces, float tolerance,
            float distance, const TVector3& direction, bool prune) {
  TSolutionSearch search(candidates, maxPieces, tolerance, distance, direction, prune);
  TRun run;
  search.Solution = [&] {
    std::vector<int> chain;
    for (const TSolutionTrack* c : search.Chain())
      chain.push_back(static_cast<int>(c - search.Candidates().data()));
    run.Solutions.push_back(chain);
  };
  search.Progress = [&] { run.Progress.push_back(search.Visited); };
  search.Run();
  run.Total = search.Total;
  return run;
}

TEST(SolutionSearchTest, FindsExactlyTheChainsEndingWithinTheTolerance) {
  struct Case {
    const char* Name;
    std::vector<TSolutionTrack> Candidates;
    int32_t MaxPieces;
    float Distance;
    float Tolerance;
    std::vector<std::vector<int>> Solutions;
  };
  const TVector3 ahead{0, 0, 1};
  const std::vector<TSolutionTrack> pieces = {Straight(10), Curve(36, Deg30), Straight(5)};
  const Case cases[] = {
      {"one straight in line", pieces, 1, 10, 0.2f, {{0}}},
      {"1.9 mm beyond", pieces, 1, 10.19f, 0.2f, {{0}}},
      {"2.1 mm beyond", pieces, 1, 10.21f, 0.2f, {}},
      // A found chain is not extended; shorter chains come first within their prefix.
      {"depth-first order", pieces, 3, 15, 0.2f, {{0, 2}, {2, 0}, {2, 2, 2}}},
      {"nothing found", pieces, 2, 50, 0.2f, {}},
  };
  for (const Case& c : cases) {
    const TRun run = Search(c.Candidates, c.MaxPieces, c.Tolerance, c.Distance, ahead, true);
    EXPECT_EQ(run.Solutions, c.Solutions) << c.Name;
    EXPECT_EQ(Search(c.Candidates, c.MaxPieces, c.Tolerance, c.Distance, ahead, false).Solutions,
              c.Solutions)
        << c.Name;
  }
}

TEST(SolutionSearchTest, StopsAfterTwentySolutionsAndCountsTheWholeTree) {
  // Every pair of 25 equal straights closes a gap of two: 625 chains, the first 20 reported.
  const std::vector<TSolutionTrack> candidates(25, Straight(10));
  for (bool prune : {false, true}) {
    const TRun run = Search(candidates, 3, 0.2f, 20, {0, 0, 1}, prune);
    ASSERT_EQ(run.Solutions.size(), 20u) << prune;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run.Solutions[i], (std::vector<int>{0, i})) << prune;
    EXPECT_EQ(run.Total, 25 + 625 + 15625);
    ASSERT_FALSE(run.Progress.empty());
    EXPECT_EQ(run.Progress.front(), 0);
    EXPECT_EQ(run.Progress.back(), run.Total);
  }
}

// A random catalog of straights and curves (some with straight ends, some mirrored) and a target
// that is often the end of a random chain, so that solutions exist.
struct TRandomCase {
  std::vector<TSolutionTrack> Candidates;
  int32_t MaxPieces;
  float Tolerance;
  float Distance;
  TVector3 Direction;
  std::vector<int> Made;  // the chain the target was made from, if any
};

TRandomCase RandomCase(uint32_t seed) {
  std::mt19937 random(seed);
  auto uniform = [&](float a, float b) {
    return std::uniform_real_distribution<float>(a, b)(random);
  };
  TRandomCase c;
  const int m = std::uniform_int_distribution<int>(3, 9)(random);
  while (static_cast<int>(c.Candidates.size()) < m) {
    if (uniform(0, 1) < 0.4f) {
      c.Candidates.push_back(Straight(uniform(2, 40)));
    } else {
      const float l1 = uniform(0, 1) < 0.3f ? uniform(0, 6) : 0;
      const float l2 = uniform(0, 1) < 0.3f ? uniform(0, 6) : 0;
      TSolutionTrack t = Curve(uniform(10, 100), uniform(0.05f, 0.8f), l1, l2);
      c.Candidates.push_back(t);
      t.Angle = -t.Angle;
      t.Radius = -t.Radius;
      t.Variant = 1;
      c.Candidates.push_back(t);
    }
  }
  c.MaxPieces = std::uniform_int_distribution<int>(1, 5)(random);
  while (std::pow(static_cast<double>(c.Candidates.size()), c.MaxPieces) > 1e5) --c.MaxPieces;
  c.Tolerance = uniform(0, 1) < 0.2f ? uniform(2, 8) : uniform(0.05f, 0.5f);
  const float heading = uniform(-Pi, Pi);
  c.Direction = {std::sin(heading), 0, std::cos(heading)};
  if (uniform(0, 1) < 0.6f) {
    // Lay a random chain as the pieces turn: x across, z ahead of the start heading.
    float x = 0, z = 0, h = heading;
    const int n = std::uniform_int_distribution<int>(1, c.MaxPieces)(random);
    for (int i = 0; i < n; ++i) {
      // Now and then the same piece again and again, which reaches farthest.
      const int k = i > 0 && uniform(0, 1) < 0.4f
                        ? c.Made.back()
                        : std::uniform_int_distribution<int>(0, m - 1)(random);
      const TSolutionTrack& t = c.Candidates[k];
      c.Made.push_back(k);
      x += t.L1 * std::sin(h);
      z += t.L1 * std::cos(h);
      const float cx = t.Radius - t.Radius * std::cos(t.Angle), cz = t.Radius * std::sin(t.Angle);
      x += cx * std::cos(h) + cz * std::sin(h);
      z += -cx * std::sin(h) + cz * std::cos(h);
      h += t.Angle;
      x += t.L2 * std::sin(h);
      z += t.L2 * std::cos(h);
    }
    // Turn the whole picture so that the end lies along +z.
    const float bearing = std::atan2(x, z);
    c.Distance = std::hypot(x, z);
    c.Direction = {std::sin(heading - bearing), 0, std::cos(heading - bearing)};
  } else {
    c.Distance = uniform(0, 60.0f * c.MaxPieces);
  }
  return c;
}

TEST(SolutionSearchTest, PruningKeepsTheSolutionsAndTheirOrder) {
  int reachable = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const TRandomCase c = RandomCase(seed);
    const TRun full =
        Search(c.Candidates, c.MaxPieces, c.Tolerance, c.Distance, c.Direction, false);
    const TRun pruned =
        Search(c.Candidates, c.MaxPieces, c.Tolerance, c.Distance, c.Direction, true);
    EXPECT_EQ(pruned.Solutions, full.Solutions) << "seed " << seed;
    // The chain the target came from is found, unless the limit or a shorter prefix hid it.
    if (!c.Made.empty() && full.Solutions.size() < 20) {
      bool covered = false;
      for (const auto& s : full.Solutions)
        covered |= std::equal(s.begin(), s.end(), c.Made.begin(),
                              c.Made.begin() + std::min(s.size(), c.Made.size()));
      EXPECT_TRUE(covered) << "seed " << seed;
      reachable += covered;
    }
    // Progress stays meaningful: from 0 to the whole tree, never backwards.
    ASSERT_FALSE(pruned.Progress.empty()) << "seed " << seed;
    EXPECT_EQ(pruned.Progress.front(), 0) << "seed " << seed;
    EXPECT_EQ(pruned.Progress.back(), pruned.Total) << "seed " << seed;
    EXPECT_TRUE(std::is_sorted(pruned.Progress.begin(), pruned.Progress.end())) << "seed " << seed;
  }
  EXPECT_GT(reachable, 10);  // the comparison saw solutions, not only empty results
}

// A catalog tree "Bahn/Gleise/<maker>/<system>/..." built in code.
class TrackSolutionTest : public TrackFixture {
 protected:
  TrackSolutionTest() : Catalog(nullptr, nullptr, "Gleise") {}

  TRRDatabaseNode* Folder(TRRDatabaseNode* parent, const char* name) {
    return parent->AddChild(std::make_unique<TRRDatabaseNode>(nullptr, nullptr, name));
  }
  TRRDatabaseNode* Entry(TRRDatabaseNode* parent, const char* name,
                         std::unique_ptr<TRREntityDescription> description) {
    description->Add<TRREntityStringProperty>("Name", name);
    return parent->AddChild(
        std::make_unique<TRRDatabaseNode>(nullptr, std::move(description), name));
  }
  // Runs a worker to its end on this thread's behalf, collecting what its callbacks hand over.
  std::vector<TSolutionChain> RunWorker(TSolutionThread& worker) {
    std::vector<TSolutionChain> solutions;
    worker.OnSolution = [&](TSolutionThread& w) {
      EXPECT_EQ(std::this_thread::get_id(), MainThread);
      solutions.push_back(w.Search.Chain());
    };
    worker.OnProgress = [&](TSolutionThread& w) {
      EXPECT_EQ(std::this_thread::get_id(), MainThread);
      LastProgress = w.Search.Visited;
    };
    worker.Start();
    // Every hand-over happens before the worker finishes, so none is left once it has.
    while (!worker.Finished()) worker.Drain(std::chrono::milliseconds(50));
    worker.Stop();
    return solutions;
  }

  TRRDatabaseNode Catalog;
  std::thread::id MainThread = std::this_thread::get_id();
  int64_t LastProgress = -1;
};

TEST_F(TrackSolutionTest, CandidatesComeFromTheFirstFolderOfTheSystem) {
  TRRDatabaseNode* maker = Folder(&Catalog, "Maker");
  Entry(maker, "System", DescribeTrack(N::LinearTrack, {{99}}));  // an entry, not the folder
  TRRDatabaseNode* system = Folder(maker, "System");
  Entry(system, "G1", DescribeTrack(N::LinearTrack, {{10}}));
  TRRDatabaseNode* curves = Folder(system, "Curves");
  Entry(curves, "R1", DescribeTrack(N::CurveTrack, {{5, Deg30, 36, 0}}));
  Entry(system, "W1", DescribeTrack(N::SwitchTrack, {{10}, {0, Deg30, 36}}));
  Entry(system, "G2", DescribeTrack(N::LinearTrack, {{20}}));
  Entry(Folder(&Catalog, "System"), "Later", DescribeTrack(N::LinearTrack, {{7}}));

  const auto candidates = CollectSolutionCandidates(&Catalog, "System");
  // The first node called "System" is the entry (a node comes before its children and its
  // later siblings), and it has nothing below it.
  EXPECT_TRUE(candidates.empty());

  // Without the misleading entry the folder is found; the mirror image swaps the straight ends.
  maker->RemoveChild(maker->Child(0)).reset();
  const auto found = CollectSolutionCandidates(&Catalog, "System");
  struct Expected {
    const char* Name;
    int32_t Variant;
    float L1, Angle, Radius, L2;
  };
  const Expected wanted[] = {{"G1", 0, 10, 0, 0, 0},
                             {"R1", 0, 5, Deg30, 36, 0},
                             {"R1", 1, 0, -Deg30, -36, 5},
                             {"G2", 0, 20, 0, 0, 0}};
  ASSERT_EQ(found.size(), std::size(wanted));
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].Description->Find<TRREntityStringProperty>("Name")->Value(), wanted[i].Name);
    EXPECT_EQ(found[i].Variant, wanted[i].Variant) << i;
    EXPECT_FLOAT_EQ(found[i].L1, wanted[i].L1) << i;
    EXPECT_FLOAT_EQ(found[i].Angle, wanted[i].Angle) << i;
    EXPECT_FLOAT_EQ(found[i].Radius, wanted[i].Radius) << i;
    EXPECT_FLOAT_EQ(found[i].L2, wanted[i].L2) << i;
  }
  EXPECT_TRUE(CollectSolutionCandidates(&Catalog, "Other").empty());
  EXPECT_TRUE(CollectSolutionCandidates(nullptr, "System").empty());
}

TEST_F(TrackSolutionTest, ChecksPickTheNearestFreeContacts) {
  // a → b in line with a gap of 30; b's far end is taken by c.
  TRRTrack* a = Straight(10);
  TRRTrack* b = Straight(10, {0, 0, 40});
  Straight(10, {0, 0, 50});
  TSolutionEnds ends = FindSolutionEnds(*a, *b);
  ASSERT_EQ(ends.Refusal, TSolutionRefusal::None);
  EXPECT_EQ(ends.Start, a->Route(0).Contacts[1].get());
  EXPECT_EQ(ends.End, b->Route(0).Contacts[0].get());

  auto other = DescribeTrack(N::LinearTrack, {{10}});
  other->Find<TRREntityStringProperty>("TrackSystem")->SetValue("Other");
  TRRTrack* foreign = Make(*other, {0, 0, 100});
  EXPECT_EQ(FindSolutionEnds(*a, *foreign).Refusal, TSolutionRefusal::DifferentSystems);

  // A switch joined on both ends of its active route: only the inactive branch is free.
  TRRTrack* sw = Make(*DescribeTrack(N::SwitchTrack, {{20}, {0, Deg30, 36}}), {0, 0, 200});
  Straight(10, {0, 0, 190});
  Straight(10, {0, 0, 220});
  ends = FindSolutionEnds(*a, *sw);
  EXPECT_EQ(ends.Refusal, TSolutionRefusal::NoFreeContacts);
  EXPECT_EQ(ends.Start, nullptr);
}

TEST_F(TrackSolutionTest, LaidChainsJoinTheEnds) {
  // End contact offsets from the start contact, heading +z, worked out by hand.
  struct Case {
    const char* Name;
    std::vector<TFixedRoute> Catalog;  // each piece: straight when Angle is 0, otherwise a curve
    int32_t MaxPieces;
    TVector3 Offset;
    std::vector<std::pair<int, int>> Chain;  // catalog piece, variant
  };
  const float s = 18.0f, c = 4.8231f;  // a 30° curve of radius 36: ahead and across
  const Case cases[] = {
      {"straight gap", {{10}, {0, Deg30, 36}}, 1, {0, 0, 10}, {{0, 0}}},
      // Right, then the mirror image (entered at its contact 1) turns back.
      {"S-bend", {{10}, {0, Deg30, 36}}, 2, {2 * c, 0, 2 * s}, {{1, 0}, {1, 1}}},
      // Walked from its far end the curve runs straight for 5 first, then bends left.
      {"mirrored, straight end", {{0, Deg30, 36, 5}}, 1, {-c, 0, s + 5}, {{0, 1}}},
  };
  float site = 0;  // each run at its own place, away from the pieces of the others
  for (const Case& k : cases) {
    TRRDatabaseNode* system = Folder(&Catalog, k.Name);
    for (const TFixedRoute& r : k.Catalog)
      Entry(system, "piece", DescribeTrack(r.Angle == 0 ? N::LinearTrack : N::CurveTrack, {r}));
    for (const float yaw : {0.0f, 0.7f}) {
      const std::string name = std::string(k.Name) + " yaw " + std::to_string(yaw);
      site += 500;
      auto describeEnd = [&] {
        auto d = DescribeTrack(N::LinearTrack, {{10}});
        d->Find<TRREntityStringProperty>("TrackSystem")->SetValue(k.Name);
        return d;
      };
      TRRTrack* start = Make(*describeEnd(), {site, 0, 2}, yaw);
      const TVector3 startEnd = start->Route(0).Contacts[1]->WorldPosition();
      const TVector3 offset{k.Offset.x * std::cos(yaw) + k.Offset.z * std::sin(yaw), 0,
                            -k.Offset.x * std::sin(yaw) + k.Offset.z * std::cos(yaw)};
      TRRTrack* end = Make(*describeEnd(), startEnd + offset, yaw);
      const TSolutionEnds ends = FindSolutionEnds(*start, *end);
      ASSERT_EQ(ends.Refusal, TSolutionRefusal::None) << name;

      TSolutionThread worker(&Catalog, k.Name, *ends.Start, *ends.End, k.MaxPieces, 0.2f);
      const auto solutions = RunWorker(worker);
      EXPECT_EQ(LastProgress, worker.Search.Total) << name;
      ASSERT_FALSE(solutions.empty()) << name;
      const TSolutionChain& chain = solutions.front();
      ASSERT_EQ(chain.size(), k.Chain.size()) << name;
      for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i]->Description, system->Child(k.Chain[i].first)->Description.get())
            << name;
        EXPECT_EQ(chain[i]->Variant, k.Chain[i].second) << name;
      }

      const std::vector<TRRTrack*> pieces = CreateSolutionTracks(*Manager, chain, *ends.Start);
      Scene.Root()->Update(false);
      ASSERT_EQ(pieces.size(), chain.size()) << name;
      // Each piece is entered at contact Variant, which meets the previous exit head-on.
      const TRRTrackRouteContact* exit = ends.Start;
      for (size_t i = 0; i < pieces.size(); ++i) {
        const auto& contacts = pieces[i]->Route(0).Contacts;
        const TRRTrackRouteContact& entry = *contacts[chain[i]->Variant];
        EXPECT_TRUE(entry.Coincides(*exit)) << name << " piece " << i;
        ExpectNear(entry.WorldDirection(), -exit->WorldDirection(), 1e-4f, name);
        EXPECT_TRUE(pieces[i]->Selected) << name;
        exit = contacts[1 - chain[i]->Variant].get();
      }
      EXPECT_LT(std::sqrt(exit->DistanceSquaredTo(*ends.End)), 0.2f) << name;
      // The catalog keeps its descriptions as they were: no IDs written into them.
      EXPECT_EQ(system->Child(0)->Description->FindIDProperty(), nullptr) << name;
    }
  }
}

TEST_F(TrackSolutionTest, WorkerStopsAndJoinsAtAnyPoint) {
  TRRDatabaseNode* system = Folder(&Catalog, "System");
  for (int i = 0; i < 30; ++i) Entry(system, "g", DescribeTrack(N::LinearTrack, {{1.0f + i}}));
  TRRTrack* a = Straight(10);
  TRRTrack* b = Straight(10, {0, 0, 5000});  // far out of reach: no solution ever
  const TSolutionEnds ends = FindSolutionEnds(*a, *b);
  auto make = [&] {
    return std::make_unique<TSolutionThread>(&Catalog, "System", *ends.Start, *ends.End, 5, 0.2f,
                                             false);
  };
  // Stopped while it waits to hand over progress: nothing is handed over after Stop.
  auto worker = make();
  int reports = 0;
  worker->OnProgress = [&](TSolutionThread&) { ++reports; };
  worker->Start();
  while (reports < 3) worker->Drain(std::chrono::milliseconds(50));
  worker->Stop();
  EXPECT_TRUE(worker->Finished());
  EXPECT_FALSE(worker->Drain());
  EXPECT_EQ(reports, 3);
  EXPECT_LT(worker->Search.Visited, worker->Search.Total);
  // Freed while waiting, and freed without ever starting: both join or have nothing to join.
  worker = make();
  worker->OnProgress = [&](TSolutionThread&) {};
  worker->Start();
  worker.reset();
  worker = make();
  worker.reset();
}

}  // namespace
