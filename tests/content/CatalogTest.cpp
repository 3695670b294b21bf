// The shipped catalog read as the program reads it: Datenbank.kxp mounted, the six files loaded
// on the loader thread, and every track piece built by the track classes and measured against
// the published geometry in the sources it was made from.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "KXFileSystem.h"
#include "KXMathUtils.h"
#include "KXNode.h"
#include "TestProcess.h"
#include "TrackHost.h"
#include "core/RRDatabase.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "track/RRTrack.h"
#include "track/RRTrackParameters.h"
#include "track/RRTrackRoute.h"
#include "track/RRTrackSolution.h"

namespace fs = std::filesystem;

namespace {

constexpr double PI = std::numbers::pi;
// 0.1 mm in cm.
constexpr float EXACT = 0.01f;

QJsonObject ReadJson(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  return QJsonDocument::fromJson(file.readAll()).object();
}

// The track system sources, in the order catgen reads them.
std::vector<fs::path> SystemSources() {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::directory_iterator(fs::path(TRASSIMO_SOURCE_DIR) / "content/catalog/Gleise"))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Str(const QJsonObject& o, const char* key) {
  return o.value(key).toString().toStdString();
}

// The catalog, loaded once for the whole suite on its own thread, as at start-up.
class Catalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FileSystem = new TKXFileSystem;
    FileSystem->SetDevice("Game", TRASSIMO_RESOURCE_DIR);
    FileSystem->MountPackage("Game:\\Datenbank.kxp", "Game:\\Datenbank");
    Database = new TRRDatabase(*FileSystem);
    while (!Database->IsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  static void TearDownTestSuite() {
    delete Database;
    delete FileSystem;
  }

  Catalog() : Root(new TKXSceneNode("Project", Scene.Root())) {
    Manager = std::make_unique<TRREntityManager>(Host, *Root, nullptr);
  }
  ~Catalog() override {
    delete Root;
    Manager.reset();
  }

  static const TRRDatabaseNode* System(const std::string& manufacturer, const std::string& width,
                                       const std::string& system) {
    const TRRDatabaseNode* node = Database->TrackCatalog();
    for (const std::string& level : {manufacturer, width, system})
      node = node ? node->FindChild(level) : nullptr;
    return node;
  }
  // The entries below a node, by their "Name".
  static void Entries(const TRRDatabaseNode& node,
                      std::map<std::string, const TRRDatabaseNode*>& out) {
    for (int32_t i = 0; i < node.ChildCount(); ++i) {
      const TRRDatabaseNode* child = node.Child(i);
      if (child->IsEntry())
        out[child->Name] = child;
      else
        Entries(*child, out);
    }
  }

  TRRTrack* Make(const TRREntityDescription& description) {
    auto* track = dynamic_cast<TRRTrack*>(
        description.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &description));
    Scene.Root()->Update(false);
    return track;
  }
  // Puts piece's contact own onto target, as snapping does, and updates the scene.
  void Join(TRRTrack& piece, const TRRTrackRouteContact& own, const TRRTrackRouteContact& target) {
    const TSnapPose pose = SnapTransform(own, target);
    piece.SetOrientation(pose.Rotation);
    piece.SetPosition(pose.Position);
    Scene.Root()->Update(false);
  }

  static inline TKXFileSystem* FileSystem = nullptr;
  static inline TRRDatabase* Database = nullptr;
  TKXScene Scene;
  TKXSceneNode* Root;
  TQuietHost Host;
  std::unique_ptr<TRREntityManager> Manager;
};

struct TEnd {
  double X, Z, Heading;  // cm in the piece frame; outward heading, radians from +z towards +x
};

// A source end (x forward, y right, mm, clockwise degrees) in the piece's frame.
TEnd FromSource(double forwardMm, double rightMm, double headingDeg) {
  return {rightMm / 10, forwardMm / 10, headingDeg * PI / 180};
}

// The published connectors of a piece: listed for switches, crossings and the like, implied by
// length and radius for the plain pieces.
std::vector<TEnd> PublishedEnds(const QJsonObject& piece) {
  std::vector<TEnd> ends;
  const std::string kind = Str(piece, "kind");
  if (piece.contains("ends")) {
    for (const QJsonValue& v : piece.value("ends").toArray()) {
      const QJsonObject e = v.toObject();
      ends.push_back(FromSource(e.value("x_mm").toDouble(), e.value("y_mm").toDouble(),
                                e.value("heading_deg").toDouble()));
    }
  } else if (kind == "straight" || kind == "buffer_stop" || kind == "flex") {
    ends = {FromSource(0, 0, 180), FromSource(piece.value("length_mm").toDouble(), 0, 0)};
  } else if (kind == "curve") {
    const double r = piece.value("radius_mm").toDouble();
    const double a = piece.value("angle_deg").toDouble() * PI / 180;
    ends = {FromSource(0, 0, 180),
            FromSource(r * std::sin(std::abs(a)), (a < 0 ? -1 : 1) * r * (1 - std::cos(a)),
                       a * 180 / PI)};
  }
  return ends;
}

double AngleBetween(double a, double b) {
  double d = std::fmod(std::abs(a - b), 2 * PI);
  return std::min(d, 2 * PI - d);
}

}  // namespace

TEST_F(Catalog, LoadsEveryFileOnItsThreadWithEverySystemBelowManufacturerWidthAndSystem) {
  EXPECT_EQ(Database->LoadError(), "");
  for (const std::string& file : TRRDatabase::CatalogFiles())
    EXPECT_NO_THROW(FileSystem->LoadFile(file)) << file;
  // The folders the catalog page has icons for.
  for (const char* path :
       {"Bahn\\Gleise", "Bahn\\Loks", "Bahn\\Rollmaterial", "Bahn\\Güterwagons",
        "Bahn\\Bahngebäude", "Gebäude", "Landschaft\\Vegetation", "Straße", "Sonstiges"}) {
    const TRRDatabaseNode* node = &Database->Root();
    std::string rest = path;
    while (node && !rest.empty()) {
      const size_t cut = rest.find('\\');
      node = node->FindChild(rest.substr(0, cut));
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    }
    EXPECT_NE(node, nullptr) << path;
  }

  size_t systems = 0;
  for (const fs::path& source : SystemSources()) {
    const QJsonObject s = ReadJson(source);
    const TRRDatabaseNode* system =
        System(Str(s, "manufacturer"), Str(s, "track_width"), Str(s, "system"));
    ASSERT_NE(system, nullptr) << source;
    ++systems;
    std::map<std::string, const TRRDatabaseNode*> entries;
    Entries(*system, entries);
    const QJsonArray pieces = s.value("pieces").toArray();
    EXPECT_EQ(entries.size(), static_cast<size_t>(pieces.size())) << source;
    for (const QJsonValue& v : pieces) {
      const QJsonObject p = v.toObject();
      const std::string name = Str(p, "article") + " " + Str(p, "name");
      const auto found = entries.find(name);
      ASSERT_NE(found, entries.end()) << name;
      const TRREntityDescription& d = *found->second->Description;
      EXPECT_EQ(d.Find<TRREntityStringProperty>("Manufacturer")->Value(), Str(s, "manufacturer"));
      EXPECT_EQ(d.Find<TRREntityStringProperty>("TrackWidth")->Value(), Str(s, "track_width"));
      EXPECT_EQ(d.Find<TRREntityStringProperty>("TrackSystem")->Value(), Str(s, "system"));
    }
  }
  EXPECT_EQ(systems, 14u);
}

// Every connector of every piece, built by the track classes, lies on its published place within
// 0.1 mm and faces its published way within 0.05°; a turntable's ends lie on its connection
// circle, one every angle step.
TEST_F(Catalog, EveryPieceEndsWherePublished) {
  int checked = 0;
  for (const fs::path& source : SystemSources()) {
    const QJsonObject s = ReadJson(source);
    std::map<std::string, const TRRDatabaseNode*> entries;
    Entries(*System(Str(s, "manufacturer"), Str(s, "track_width"), Str(s, "system")), entries);
    for (const QJsonValue& v : s.value("pieces").toArray()) {
      const QJsonObject p = v.toObject();
      const std::string name = Str(p, "article") + " " + Str(p, "name");
      SCOPED_TRACE(source.filename().string() + ": " + name);
      ASSERT_TRUE(entries.count(name));
      TRRTrack* track = Make(*entries[name]->Description);
      ASSERT_NE(track, nullptr);
      std::vector<TEnd> built;
      for (int32_t r = 0; r < track->RouteCount(); ++r)
        for (const auto& contact : track->Route(r).Contacts) {
          const TVector3 at = contact->LocalPosition();
          const TVector3 out = contact->LocalDirection();
          built.push_back({at.x, at.z, std::atan2(out.x, out.z)});
        }
      if (Str(p, "kind") == "turntable") {
        const double radius = p.value("connection_circle_diameter_mm").toDouble() / 20;
        EXPECT_EQ(built.size(), static_cast<size_t>(p.value("positions").toInt()));
        for (const TEnd& e : built) EXPECT_NEAR(std::hypot(e.X, e.Z - radius), radius, EXACT);
        ++checked;
        continue;
      }
      const std::vector<TEnd> published = PublishedEnds(p);
      ASSERT_FALSE(published.empty());
      for (const TEnd& want : published) {
        const auto near = std::find_if(built.begin(), built.end(), [&](const TEnd& e) {
          return std::hypot(e.X - want.X, e.Z - want.Z) < EXACT &&
                 AngleBetween(e.Heading, want.Heading) < 0.05 * PI / 180;
        });
        EXPECT_NE(near, built.end()) << "no connector at (" << want.X << ", " << want.Z
                                     << ") facing " << want.Heading * 180 / PI << "°";
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 450);
}

// The switches whose diverging track is the arc of the curve they are sold to match: the branch
// ends where that radius and angle put it.
TEST_F(Catalog, SwitchBranchesEndWhereTheirRadiusAndAngleLead) {
  struct TCase {
    const char *Manufacturer, *Width, *System, *Article;
    double RadiusMm, AngleDeg;
  };
  const TCase cases[] = {
      {"Märklin", "H0", "C-Gleis", "24612", 437.5, 24.3},
      {"Trix", "H0", "C-Gleis", "62611", 437.5, -24.3},
      {"Märklin", "H0", "K-Gleis", "2262", 424.612, -22.5},
      {"Roco", "H0", "geoLINE", "61141", 503.0, 22.5},
      {"Fleischmann", "H0", "Profi-Gleis", "6171", 647.0, 18},
      {"Piko", "H0", "A-Gleis", "55220", 907.97, -15},
      {"Fleischmann", "N", "piccolo-Gleis", "9171", 430, 15},
      {"Fleischmann", "N", "N-Gleis 22xxx", "22249", 194.6, -24},
      {"Kato", "N", "Unitrack", "20-221", 479.095, 15},
      {"Märklin", "Z", "mini-club", "8563", 489.991, 13},
      {"LGB", "G", "LGB Gleis", "12000", 600, 30},
      {"Märklin", "1", "Spur 1 Gleis", "5966", 600, 30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.System) + " " + c.Article);
    const TRRDatabaseNode* system = System(c.Manufacturer, c.Width, c.System);
    ASSERT_NE(system, nullptr);
    std::map<std::string, const TRRDatabaseNode*> entries;
    Entries(*system, entries);
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.first.rfind(std::string(c.Article) + " ", 0) == 0;
    });
    ASSERT_NE(found, entries.end());
    TRRTrack* track = Make(*found->second->Description);
    ASSERT_EQ(track->RouteCount(), 2);
    const double a = c.AngleDeg * PI / 180, r = c.RadiusMm / 10;
    const TVector3 end = track->Route(1).Contacts[1]->LocalPosition();
    EXPECT_NEAR(end.x, (a < 0 ? -1 : 1) * r * (1 - std::cos(a)), EXACT);
    EXPECT_NEAR(end.z, r * std::sin(std::abs(a)), EXACT);
    const TVector3 out = track->Route(1).Contacts[1]->LocalDirection();
    EXPECT_NEAR(std::atan2(out.x, out.z), a, 1e-4);
  }
}

// Per system, the curves of one radius joined by snapping close the circle within 0.1 mm, and
// every joint is found connected; a switch snapped onto the circle's open end joins it with its
// common end and leaves its other ends where the piece frame puts them.
TEST_F(Catalog, CurvesOfOneRadiusCloseTheCircleAndPiecesSnapContactToContact) {
  float origin = 0;
  for (const fs::path& source : SystemSources()) {
    // Each system far from the others, so that no joint finds another system's piece.
    origin += 5000;
    const QJsonObject s = ReadJson(source);
    SCOPED_TRACE(source.filename().string());
    std::map<std::string, const TRRDatabaseNode*> entries;
    Entries(*System(Str(s, "manufacturer"), Str(s, "track_width"), Str(s, "system")), entries);
    // The curve that divides the circle into the fewest pieces, preferring 30°.
    const QJsonObject* best = nullptr;
    QJsonArray pieces = s.value("pieces").toArray();
    std::vector<QJsonObject> list;
    for (const QJsonValue& v : pieces) list.push_back(v.toObject());
    for (const QJsonObject& p : list) {
      if (Str(p, "kind") != "curve") continue;
      const double a = std::abs(p.value("angle_deg").toDouble());
      const double n = 360 / a;
      if (std::abs(n - std::round(n)) > 1e-6) continue;
      if (!best || std::abs(a - 30) < std::abs(std::abs(best->value("angle_deg").toDouble()) - 30))
        best = &p;
    }
    ASSERT_NE(best, nullptr) << "no curve divides the circle";
    const int count =
        static_cast<int>(std::lround(360 / std::abs(best->value("angle_deg").toDouble())));
    const TRREntityDescription& curve =
        *entries.at(Str(*best, "article") + " " + Str(*best, "name"))->Description;
    std::vector<TRRTrack*> ring{Make(curve)};
    ring.front()->SetPosition({origin, 0, 0});
    Scene.Root()->Update(false);
    for (int i = 1; i < count; ++i) {
      TRRTrack* next = Make(curve);
      Join(*next, *next->Route(0).Contacts[0], *ring.back()->Route(0).Contacts[1]);
      ring.push_back(next);
    }
    const TVector3 gap = ring.back()->Route(0).Contacts[1]->WorldPosition() -
                         ring.front()->Route(0).Contacts[0]->WorldPosition();
    EXPECT_LT(Length(gap), EXACT) << Str(*best, "article") << " × " << count;
    bool inactive = false;
    for (TRRTrack* piece : ring)
      EXPECT_NE(piece->Route(0).Contacts[1]->FindConnection(inactive), nullptr);

    // The first switch of the system, snapped onto a straight's end, takes its common end there.
    for (const QJsonObject& p : list) {
      const std::string kind = Str(p, "kind");
      if (kind != "switch_left" && kind != "switch_right" && kind != "three_way") continue;
      for (const QJsonObject& q : list)
        if (Str(q, "kind") == "straight") {
          TRRTrack* straight =
              Make(*entries.at(Str(q, "article") + " " + Str(q, "name"))->Description);
          straight->SetPosition({origin, 0, -1000});
          Scene.Root()->Update(false);
          TRRTrack* sw = Make(*entries.at(Str(p, "article") + " " + Str(p, "name"))->Description);
          Join(*sw, *sw->Route(0).Contacts[0], *straight->Route(0).Contacts[1]);
          EXPECT_EQ(straight->Route(0).Contacts[1]->FindConnection(inactive),
                    sw->Route(sw->ActiveRoute).Contacts[0].get());
          for (int32_t r = 0; r < sw->RouteCount(); ++r)
            EXPECT_LT(Length(sw->Route(r).Contacts[0]->WorldPosition() -
                             straight->Route(0).Contacts[1]->WorldPosition()),
                      EXACT);
          break;
        }
      break;
    }
  }
}

// The project's track filter and the track solution find their way through the shipped tree:
// manufacturers, their widths and systems as the catalog page offers them, pieces hidden by the
// filter, and straights and curves of a system to join open ends with.
TEST_F(Catalog, TheTrackFilterAndTheTrackSolutionWorkOnTheShippedTree) {
  TRRTrackParameters parameters(Database->TrackCatalog());
  std::vector<std::string> manufacturers, widths, systems;
  std::string name;
  for (int i = 0; parameters.NextAvailableManufacturer(i, name); ++i) manufacturers.push_back(name);
  EXPECT_EQ(manufacturers.size(), 9u);
  parameters.SelectManufacturer("Märklin", true);
  for (int i = 0; parameters.NextAvailableTrackWidth(i, name); ++i) widths.push_back(name);
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<std::string>{"1", "H0", "Z"}));
  parameters.SelectTrackWidth("H0", true);
  for (int i = 0; parameters.NextAvailableTrackSystem(i, name); ++i) systems.push_back(name);
  std::sort(systems.begin(), systems.end());
  EXPECT_EQ(systems, (std::vector<std::string>{"C-Gleis", "K-Gleis"}));
  EXPECT_TRUE(parameters.PassesTrackFilter(*System("Märklin", "H0", "C-Gleis")->Child(0)));
  EXPECT_FALSE(parameters.PassesTrackFilter(*System("Trix", "H0", "C-Gleis")->Child(0)));
  EXPECT_FALSE(parameters.PassesTrackFilter(*System("Märklin", "Z", "mini-club")));

  for (const fs::path& source : SystemSources()) {
    const QJsonObject s = ReadJson(source);
    SCOPED_TRACE(Str(s, "system"));
    const std::vector<TSolutionTrack> candidates =
        CollectSolutionCandidates(Database->TrackCatalog(), Str(s, "system"));
    size_t straights = 0, curves = 0;
    for (const QJsonValue& v : s.value("pieces").toArray()) {
      straights += Str(v.toObject(), "kind") == "straight";
      curves += Str(v.toObject(), "kind") == "curve";
    }
    // Each curve serves both ways round. Systems of one name take the first one's pieces.
    if (Str(s, "manufacturer") != "Trix") {
      EXPECT_EQ(candidates.size(), straights + 2 * curves);
    }
  }
}
