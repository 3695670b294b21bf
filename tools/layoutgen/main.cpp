// layoutgen: builds the example layouts from the readable sources in content/layouts with the
// program's own model library: a new project, the catalog's pieces snapped end to end, scenery,
// trains, cameras and events, saved through the project and opened and saved once more, so the
// files are exactly what the program writes (and open and save back unchanged).
//
//   layoutgen PROGRAMMORDNER QUELLORDNER ZIELORDNER
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "KXEngine.h"
#include "KXException.h"
#include "KXGLContext.h"
#include "KXMath.h"
#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "operation/RREvents.h"
#include "operation/RRTrackVehicle.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "scenery/RRCatenary.h"
#include "scenery/RRPanel.h"
#include "track/RRTrack.h"
#include "track/RRTrackParameters.h"
#include "track/RRTrackRoute.h"
#include "view/RRCamera.h"

namespace fs = std::filesystem;

namespace {

constexpr float Degree = std::numbers::pi_v<float> / 180;

// A source error: file and line are added by the reader.
struct TSourceError {
  std::string Text;
};
[[noreturn]] void Fail(const std::string& text) {
  throw TSourceError{text};
}

float Number(const std::string& token) {
  char* end = nullptr;
  const float value = std::strtof(token.c_str(), &end);
  if (token.empty() || *end || !std::isfinite(value)) Fail("keine Zahl: \"" + token + "\"");
  return value;
}
int32_t Whole(const std::string& token) {
  const float value = Number(token);
  if (value != std::floor(value)) Fail("keine ganze Zahl: \"" + token + "\"");
  return static_cast<int32_t>(value);
}

// Words separated by blanks; "..." keeps blanks; # starts a comment.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && c == '#') {
      break;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (quoted) Fail("Anführungszeichen nicht geschlossen");
  if (any) out.push_back(word);
  return out;
}

// One end of a piece: a route contact; pieces list each distinct place once.
struct TEnd {
  int32_t Route = 0, Contact = 0;
};

struct TPiece {
  TRRTrack* Track = nullptr;
  std::vector<TEnd> Ends;
  // Route 0 runs against the chain (the piece was joined by its far end or its branch).
  bool Reversed = false;
};

struct TChain {
  std::vector<TPiece> Pieces;
  float Scale = 1;
};

class TBuilder {
 public:
  TBuilder(TRRGlobal& global, TRRProject& project) : FGlobal(global), FProject(project) {}

  void Build(const fs::path& source) {
    std::vector<std::pair<std::string, std::vector<std::string>>> lines;
    Read(source, "", 0, lines);
    // The plate comes first: it makes the project.
    size_t i = 0;
    try {
      if (lines.empty() || lines[0].second[0] != "platte") Fail("die erste Zeile ist \"platte\"");
      Plate(lines[0].second);
    } catch (const TSourceError& e) {
      Fail((lines.empty() ? std::string("1") : lines[0].first) + ": " + e.Text);
    }
    for (i = 1; i < lines.size(); ++i) {
      try {
        Line(lines[i].second);
      } catch (const TSourceError& e) {
        Fail(lines[i].first + ": " + e.Text);
      } catch (const std::exception& e) {
        Fail(lines[i].first + ": " + e.what());
      }
    }
    FPanel->EndEditing();
    FProject.Scene->Root()->Update(false);
  }

 private:
  TRREntityManager& Manager() { return *FProject.EntityManager; }

  // The source's lines as words, each labelled with its line number; einbinden "DATEI" puts
  // another source's lines in its place (relative to the including file), so a layout can build
  // on another and the two never drift apart. An included line reads "N: DATEI:M".
  using TLines = std::vector<std::pair<std::string, std::vector<std::string>>>;
  static void Read(const fs::path& source, const std::string& label, int depth, TLines& lines) {
    std::ifstream in(source);
    if (!in) Fail(label.empty() ? "nicht lesbar" : label + " nicht lesbar");
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      const std::string here = label + std::to_string(number);
      std::vector<std::string> t;
      try {
        t = Tokens(text);
      } catch (const TSourceError& e) {
        Fail(here + ": " + e.Text);
      }
      if (t.empty()) continue;
      if (t[0] != "einbinden") {
        lines.emplace_back(here, std::move(t));
        continue;
      }
      if (t.size() != 2) Fail(here + ": einbinden \"DATEI\"");
      // A file that includes itself, directly or through others, would never end.
      if (depth >= 8) Fail(here + ": einbinden zu tief verschachtelt");
      const fs::path part = source.parent_path() / fs::u8path(t[1]);
      Read(part, here + ": " + t[1] + ":", depth + 1, lines);
    }
  }

  void Plate(const std::vector<std::string>& t) {
    if (t.size() < 3)
      Fail("platte LÄNGE BREITE [raster CM] [dicke CM] [form l-links|l-rechts|u L2 B2 L3 B3]");
    TRRPanelParams params;
    params.Length1 = Whole(t[1]);
    params.Width1 = Whole(t[2]);
    for (size_t i = 3; i < t.size(); ++i) {
      auto next = [&]() -> const std::string& {
        if (++i >= t.size()) Fail("Wert fehlt nach \"" + t[i - 1] + "\"");
        return t[i];
      };
      if (t[i] == "raster") {
        params.GridSize = Whole(next());
      } else if (t[i] == "dicke") {
        params.Thickness = Number(next());
      } else if (t[i] == "form") {
        const std::string shape = next();
        params.Shape = shape == "l-links"    ? psLeftL
                       : shape == "l-rechts" ? psRightL
                       : shape == "u"        ? psU
                                             : (Fail("unbekannte Form " + shape), psRectangle);
        params.Length2 = Whole(next());
        params.Width2 = Whole(next());
        params.Length3 = Whole(next());
        params.Width3 = Whole(next());
      } else {
        Fail("unbekannt: " + t[i]);
      }
    }
    if (!FProject.NewProject(nullptr, params)) Fail("die Platte ließ sich nicht anlegen");
    for (int32_t i = 0; i < Manager().Panels.Count; ++i)
      if (auto* panel = dynamic_cast<TRRPanel*>(Manager().Panels.Items[i])) FPanel = panel;
    if (!FPanel) Fail("keine Platte");
    FProject.Scene->Root()->Update(false);
    FPlate = params;
  }

  // Plate vertex (column, row) lies at world (column·g, ·, −row·g): the plate spans x from 0 to its
  // length and z from 0 to minus its width (the front edge, nearest the usual view).
  template <class F>
  void ForVertices(F f) {
    const int32_t g = FPlate.GridSize;
    for (int32_t row = 0; row <= FPlate.Width1 / g; ++row)
      for (int32_t column = 0; column <= FPlate.Length1 / g; ++column)
        f(column, row, static_cast<float>(column * g), static_cast<float>(-row * g));
  }

  // kreis X Z R | rechteck X0 Z0 X1 Z1 | linie X0 Z0 X1 Z1 BREITE: weight 0..1 for a point.
  static std::function<float(float, float)> Shape(const std::vector<std::string>& t, size_t at) {
    if (t.size() <= at) Fail("Form fehlt (kreis, rechteck, linie)");
    std::vector<float> v;
    for (size_t i = at + 1; i < t.size(); ++i) v.push_back(Number(t[i]));
    const std::string& kind = t[at];
    auto smooth = [](float d, float r) {
      if (d >= r) return 0.0f;
      return 0.5f + 0.5f * std::cos(d / r * std::numbers::pi_v<float>);
    };
    if (kind == "kreis" && v.size() >= 3)
      return [=](float x, float z) { return smooth(std::hypot(x - v[0], z - v[1]), v[2]); };
    if (kind == "rechteck" && v.size() >= 4)
      return [=](float x, float z) {
        return x >= std::min(v[0], v[2]) && x <= std::max(v[0], v[2]) &&
                       z >= std::min(v[1], v[3]) && z <= std::max(v[1], v[3])
                   ? 1.0f
                   : 0.0f;
      };
    if (kind == "linie" && v.size() >= 5)
      return [=](float x, float z) {
        const float dx = v[2] - v[0], dz = v[3] - v[1];
        const float len2 = dx * dx + dz * dz;
        float s = len2 > 0 ? ((x - v[0]) * dx + (z - v[1]) * dz) / len2 : 0;
        s = std::clamp(s, 0.0f, 1.0f);
        const float d = std::hypot(x - v[0] - s * dx, z - v[1] - s * dz);
        return d <= v[4] / 2 ? 1.0f : smooth(d - v[4] / 2, v[4] / 2);
      };
    Fail("Form " + kind + " mit zu wenigen Werten");
  }

  void Line(const std::vector<std::string>& t) {
    const std::string& word = t[0];
    if (word == "boden") return Ground(t);
    if (word == "malen") return Paint(t);
    if (word == "hoehe") return Height(t);
    if (word == "ebnen") return Level(t);
    if (word == "system") return System(t);
    if (word == "kette") return Chain(t);
    if (word == "modell") return Model(t);
    if (word == "reihe") return Row(t);
    if (word == "strasse") return Road(t);
    if (word == "masten") return Masts(t);
    if (word == "signal") return Signal(t);
    if (word == "weiche") return SetSwitch(t);
    if (word == "zug") return Train(t);
    if (word == "tempo") return Speed(t);
    if (word == "massstab") return ModelScale(t);
    if (word == "kamera") return Camera(t);
    if (word == "ereignis") return Event(t);
    if (word == "aktion") return Action(t);
    Fail("unbekanntes Wort \"" + word + "\"");
  }

  int32_t Texture(const std::string& name, float scale) {
    const std::string file = std::string(RRPanelContent::GroundFolder) + name + ".dds";
    for (size_t i = 0; i < FPanel->Textures.size(); ++i)
      if (FPanel->Textures[i]->FileName == file) return static_cast<int32_t>(i);
    static const std::vector<std::string> known = {"Gras",    "Wiese",    "Erde",   "Sand",
                                                   "Kies",    "Schotter", "Fels",   "Fels mit Moos",
                                                   "Asphalt", "Pflaster", "Schnee", "Holz"};
    if (std::find(known.begin(), known.end(), name) == known.end())
      Fail("keine Bodentextur " + name);
    return FPanel->AddTexture(file, scale);
  }

  // boden TEXTUR [massstab S]: the whole plate.
  void Ground(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("boden TEXTUR");
    const float scale =
        t.size() >= 4 && t[2] == "massstab" ? Number(t[3]) : RRPanelContent::DefaultTextureScale;
    FPanel->FillTexture(Texture(t[1], scale), 255);
  }

  // malen TEXTUR FORM ...
  void Paint(const std::vector<std::string>& t) {
    if (t.size() < 3) Fail("malen TEXTUR FORM ...");
    const int32_t texture = Texture(t[1], RRPanelContent::DefaultTextureScale);
    const auto weight = Shape(t, 2);
    ForVertices([&](int32_t c, int32_t r, float x, float z) {
      const float w = weight(x, z);
      if (w > 0) FPanel->PaintVertex(texture, c, r, static_cast<int32_t>(std::lround(w * 255)));
    });
  }

  // hoehe CM FORM ...: raised (or lowered) by CM, softly at the edges of circles and lines.
  void Height(const std::vector<std::string>& t) {
    Reshape(t, "hoehe CM FORM ...", [](float h, float cm, float w) { return h + cm * w; });
  }

  // ebnen CM FORM ...: drawn to the height CM (fully inside, softly at the edges), e.g. a level
  // bed for the track through raised ground.
  void Level(const std::vector<std::string>& t) {
    Reshape(t, "ebnen CM FORM ...", [](float h, float cm, float w) { return h + (cm - h) * w; });
  }

  // The vertices the shape reaches get reshaped (height, CM, weight) as their new height.
  template <class TReshape>
  void Reshape(const std::vector<std::string>& t, const char* usage, TReshape reshaped) {
    if (t.size() < 3) Fail(usage);
    const float cm = Number(t[1]);
    const auto weight = Shape(t, 2);
    ForVertices([&](int32_t c, int32_t r, float x, float z) {
      const float w = weight(x, z);
      if (w > 0) FPanel->SetVertexHeight(c, r, reshaped(FPanel->VertexHeight(c, r), cm, w));
    });
  }

  // system HERSTELLER SPURWEITE SYSTEM: the pieces the next chains take.
  void System(const std::vector<std::string>& t) {
    if (t.size() != 4) Fail("system HERSTELLER SPURWEITE SYSTEM");
    const TRRDatabaseNode* node = FGlobal.Database->TrackCatalog();
    for (size_t i = 1; i < 4 && node; ++i) node = node->FindChild(t[i]);
    if (!node) Fail("kein Gleissystem " + t[1] + " " + t[2] + " " + t[3]);
    FArticles.clear();
    CollectArticles(*node);
    FSystemName = t[1] + " " + t[2] + " " + t[3];
  }
  void CollectArticles(const TRRDatabaseNode& node) {
    for (int32_t i = 0; i < node.ChildCount(); ++i) {
      const TRRDatabaseNode* child = node.Child(i);
      if (child->IsEntry())
        FArticles[child->Name.substr(0, child->Name.find(' '))] = child;
      else
        CollectArticles(*child);
    }
  }

  const TRRDatabaseNode& Entry(const std::string& path) {
    const TRRDatabaseNode* node = &FGlobal.Database->Root();
    std::string rest = path;
    while (node && !rest.empty()) {
      const size_t cut = rest.find('\\');
      node = node->FindChild(rest.substr(0, cut));
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    }
    if (!node || !node->IsEntry()) Fail("kein Katalogeintrag \"" + path + "\"");
    return *node;
  }

  TRREntity* Create(const TRRDatabaseNode& entry) {
    std::unique_ptr<TRREntityDescription> d = entry.Description->Clone();
    TRREntity* entity = Manager().CreateEntity(&Manager().Root(), *d, true);
    if (!entity) Fail("\"" + entry.Name + "\" ließ sich nicht anlegen");
    return entity;
  }

  static std::vector<TEnd> EndsOf(const TRRTrack& track) {
    std::vector<TEnd> ends;
    std::vector<TVector3> places;
    for (int32_t r = 0; r < track.RouteCount(); ++r)
      for (int32_t c = 0; c < 2; ++c) {
        const TVector3 p = track.Route(r).Contacts[c]->LocalPosition();
        bool seen = false;
        for (const TVector3& q : places) seen = seen || Length(p - q) < 0.05f;
        if (seen) continue;
        places.push_back(p);
        ends.push_back({r, c});
      }
    return ends;
  }
  static const TRRTrackRouteContact& Contact(const TPiece& piece, int32_t end) {
    if (end < 0 || end >= static_cast<int32_t>(piece.Ends.size()))
      Fail("das Stück hat kein Ende " + std::to_string(end));
    const TEnd& e = piece.Ends[static_cast<size_t>(end)];
    return *piece.Track->Route(e.Route).Contacts[e.Contact];
  }
  // The end across the piece from end on its first route through it.
  static int32_t Across(const TPiece& piece, int32_t end) {
    const TEnd& from = piece.Ends[static_cast<size_t>(end)];
    const TVector3 p = piece.Track->Route(from.Route).Contacts[1 - from.Contact]->LocalPosition();
    for (size_t i = 0; i < piece.Ends.size(); ++i) {
      const TEnd& e = piece.Ends[i];
      if (Length(piece.Track->Route(e.Route).Contacts[e.Contact]->LocalPosition() - p) < 0.05f)
        return static_cast<int32_t>(i);
    }
    return end;
  }

  // KETTE.STÜCK[.ENDE], pieces counted from 1.
  struct TRef {
    TChain* Chain = nullptr;
    int32_t Piece = 0, End = -1;
  };
  TRef Reference(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream s(text);
    for (std::string p; std::getline(s, p, '.');) parts.push_back(p);
    if (parts.size() < 2 || parts.size() > 3) Fail("Verweis KETTE.STÜCK[.ENDE] erwartet: " + text);
    const auto found = FChains.find(parts[0]);
    if (found == FChains.end()) Fail("keine Kette " + parts[0]);
    TRef ref{&found->second, Whole(parts[1]), parts.size() == 3 ? Whole(parts[2]) : -1};
    if (ref.Piece < 1 || ref.Piece > static_cast<int32_t>(ref.Chain->Pieces.size()))
      Fail("Kette " + parts[0] + " hat kein Stück " + parts[1]);
    return ref;
  }
  TPiece& PieceOf(const TRef& ref) { return ref.Chain->Pieces[static_cast<size_t>(ref.Piece - 1)]; }

  // kette NAME start X Z RICHTUNG : STÜCK...  |  kette NAME von KETTE.STÜCK.ENDE : STÜCK...
  // A piece is ARTIKEL, ARTIKEL/EINGANG (the end it joins by), ARTIKEL>AUSGANG (the end the next
  // joins), N*ARTIKEL repeats; "= KETTE.STÜCK.ENDE" at the end says where the chain closes.
  void Chain(const std::vector<std::string>& t) {
    if (FArticles.empty()) Fail("vor der ersten Kette fehlt \"system\"");
    const auto colon = std::find(t.begin(), t.end(), ":");
    if (t.size() < 4 || colon == t.end())
      Fail("kette NAME start X Z GRAD : ... oder kette NAME von K.S.E : ...");
    const std::string name = t[1];
    if (FChains.count(name)) Fail("Kette " + name + " gibt es schon");
    const TRRTrackRouteContact* target = nullptr;
    TVector3 start{};
    float heading = 0;
    if (t[2] == "start" && colon - t.begin() == 6) {
      start = {Number(t[3]), 0, Number(t[4])};
      heading = Number(t[5]) * Degree;
    } else if (t[2] == "von" && colon - t.begin() == 4) {
      const TRef ref = Reference(t[3]);
      if (ref.End < 0) Fail("von braucht ein Ende: " + t[3]);
      target = &Contact(PieceOf(ref), ref.End);
    } else {
      Fail("kette NAME start X Z GRAD : ... oder kette NAME von K.S.E : ...");
    }
    TChain chain;
    std::vector<std::string> items(colon + 1, t.end());
    std::string closes;
    if (items.size() >= 2 && items[items.size() - 2] == "=") {
      closes = items.back();
      items.resize(items.size() - 2);
    }
    if (items.empty()) Fail("die Kette hat keine Stücke");
    int32_t exit = -1;
    for (const std::string& item : items) {
      int32_t count = 1;
      std::string rest = item;
      if (const size_t star = rest.find('*'); star != std::string::npos) {
        count = Whole(rest.substr(0, star));
        rest = rest.substr(star + 1);
      }
      int32_t entryEnd = 0, exitEnd = -1;
      if (const size_t gt = rest.find('>'); gt != std::string::npos) {
        exitEnd = Whole(rest.substr(gt + 1));
        rest = rest.substr(0, gt);
      }
      if (const size_t slash = rest.find('/'); slash != std::string::npos) {
        entryEnd = Whole(rest.substr(slash + 1));
        rest = rest.substr(0, slash);
      }
      const auto article = FArticles.find(rest);
      if (article == FArticles.end())
        Fail("Artikel " + rest + " gibt es in " + FSystemName + " nicht");
      for (int32_t k = 0; k < count; ++k) {
        auto* track = dynamic_cast<TRRTrack*>(Create(*article->second));
        if (!track) Fail("Artikel " + rest + " ist kein Gleis");
        TPiece piece{track, EndsOf(*track)};
        const TRRTrackRouteContact& own = Contact(piece, entryEnd);
        if (target) {
          const TSnapPose pose = SnapTransform(own, *target);
          track->SetOrientation(pose.Rotation);
          track->SetPosition(pose.Position);
        } else {
          // The first piece's entry end at the start, heading into the chain's direction.
          const TQuaternion q = D3DXQuaternionRotationAxis({0, 1, 0}, heading);
          track->SetOrientation(q);
          track->Update(true);
          const TVector3 at = own.WorldPosition() - track->Position;
          track->SetPosition(start - at);
        }
        track->Update(true);
        exit = exitEnd >= 0 ? exitEnd : Across(piece, entryEnd);
        target = &Contact(piece, exit);
        const TRRTrackRoute& first = track->Route(0);
        piece.Reversed = &own == first.Contacts[1].get() || target == first.Contacts[0].get();
        chain.Scale = track->GaugeScale();
        chain.Pieces.push_back(std::move(piece));
      }
    }
    FChains[name] = std::move(chain);
    if (!closes.empty()) {
      const TRef ref = Reference(closes);
      if (ref.End < 0) Fail("= braucht ein Ende: " + closes);
      const TRRTrackRouteContact& to = Contact(PieceOf(ref), ref.End);
      const float gap = std::sqrt(target->DistanceSquaredTo(to));
      const float turn = Length(target->WorldDirection() + to.WorldDirection());
      if (gap > 0.2f * FChains[name].Scale || turn > 0.01f) {
        std::ostringstream text;
        text.precision(3);
        text << "die Kette " << name << " schließt nicht an " << closes << " an (Lücke " << gap
             << " cm, Knick " << turn << ")";
        Fail(text.str());
      }
    }
  }

  void Place(TRREntity& entity, const std::vector<std::string>& t, size_t at) {
    // X Z [GRAD] [hoehe Y] [massstab F]: on the terrain unless a height is given; the catalog's
    // models are built for H0, so other track widths scale them to their own size.
    if (t.size() < at + 2) Fail("X Z fehlt");
    const float x = Number(t[at]), z = Number(t[at + 1]);
    float yaw = 0, y = TerrainHeight(x, z), scale = FModelScale;
    for (size_t i = at + 2; i < t.size(); ++i) {
      if (t[i] == "hoehe" && i + 1 < t.size())
        y = Number(t[++i]);
      else if (t[i] == "massstab" && i + 1 < t.size())
        scale = Number(t[++i]);
      else
        yaw = Number(t[i]) * Degree;
    }
    if (!(scale > 0)) Fail("massstab muss größer als 0 sein");
    entity.SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, yaw));
    if (scale != 1) entity.SetScale(entity.Scale * scale);
    entity.SetPosition({x, y, z});
    entity.Update(true);
  }

  // massstab S on a line of its own: the scale of the models that follow (TT 0.725, N 0.544,
  // Z 0.395), so a layout of one width need not repeat it on every model; a model's own
  // "massstab F" still wins.
  void ModelScale(const std::vector<std::string>& t) {
    if (t.size() != 2) Fail("massstab S");
    const float scale = Number(t[1]);
    if (scale <= 0 || scale > 10) Fail("massstab zwischen 0 und 10");
    FModelScale = scale;
  }
  float TerrainHeight(float x, float z) const {
    return FPanel->HeightAt(x - FPanel->Position.x, z - FPanel->Position.z);
  }

  // modell PFAD X Z [GRAD] [hoehe Y] [massstab F] [name NAME]
  void Model(const std::vector<std::string>& t) {
    if (t.size() < 4) Fail("modell PFAD X Z [GRAD]");
    std::vector<std::string> rest(t);
    std::string name;
    if (rest.size() >= 2 && rest[rest.size() - 2] == "name") {
      name = rest.back();
      rest.resize(rest.size() - 2);
    }
    TRREntity* entity = Create(Entry(t[1]));
    Place(*entity, rest, 2);
    if (!name.empty()) entity->SetName(name);
  }

  // reihe PFAD X0 Z0 X1 Z1 ANZAHL [GRAD] [massstab F]: evenly along a line (trees, fences, houses).
  void Row(const std::vector<std::string>& t) {
    if (t.size() < 7) Fail("reihe PFAD X0 Z0 X1 Z1 ANZAHL [GRAD] [massstab F]");
    const float x0 = Number(t[2]), z0 = Number(t[3]), x1 = Number(t[4]), z1 = Number(t[5]);
    const int32_t n = Whole(t[6]);
    if (n < 1) Fail("ANZAHL ab 1");
    const TRRDatabaseNode& entry = Entry(t[1]);
    for (int32_t i = 0; i < n; ++i) {
      const float f = n == 1 ? 0.5f : static_cast<float>(i) / static_cast<float>(n - 1);
      std::vector<std::string> place{"", std::to_string(x0 + (x1 - x0) * f),
                                     std::to_string(z0 + (z1 - z0) * f)};
      place.insert(place.end(), t.begin() + 7, t.end());
      Place(*Create(entry), place, 1);
    }
  }

  // strasse X0 Z0 X1 Z1 [PFAD]: a road primitive stretched from one point to the other.
  void Road(const std::vector<std::string>& t) {
    if (t.size() < 5) Fail("strasse X0 Z0 X1 Z1 [PFAD]");
    const float x0 = Number(t[1]), z0 = Number(t[2]), x1 = Number(t[3]), z1 = Number(t[4]);
    const TRRDatabaseNode& entry = Entry(t.size() > 5 ? t[5] : "Straße\\Asphaltstraße 50 cm");
    std::unique_ptr<TRREntityDescription> d = entry.Description->Clone();
    auto* scale = d->Find<TRREntityVector3Property>("PrimitiveScale");
    if (!scale) Fail("\"" + entry.Name + "\" ist keine Straße");
    TVector3 size = scale->Value();
    const float length = std::hypot(x1 - x0, z1 - z0);
    const float repeat = size.z > 0 ? length / size.z : 1;
    size.z = length;
    scale->SetValue(size);
    if (auto* tex = d->Find<TRREntityVector2Property>("TexScaling")) {
      TVector2 v = tex->Value();
      v.y *= repeat;
      tex->SetValue(v);
    }
    TRREntity* road = Manager().CreateEntity(&Manager().Root(), *d, true);
    const float mx = (x0 + x1) / 2, mz = (z0 + z1) / 2;
    road->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, std::atan2(x1 - x0, z1 - z0)));
    road->SetPosition({mx, TerrainHeight(mx, mz), mz});
    road->Update(true);
  }

  // masten KETTE [abstand CM] [seite links|rechts] [versatz CM]: masts beside the chain's
  // route 0, each wired to the next.
  void Masts(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("masten KETTE ...");
    const auto found = FChains.find(t[1]);
    if (found == FChains.end()) Fail("keine Kette " + t[1]);
    float spacing = 40, offset = 5;
    float side = -1;
    for (size_t i = 2; i + 1 < t.size(); i += 2) {
      if (t[i] == "abstand")
        spacing = Number(t[i + 1]);
      else if (t[i] == "versatz")
        offset = Number(t[i + 1]);
      else if (t[i] == "seite")
        side = t[i + 1] == "rechts" ? 1 : -1;
      else
        Fail("unbekannt: " + t[i]);
    }
    if (spacing < 5) Fail("abstand ab 5 cm");
    const TRRDatabaseNode& entry = Entry("Sonstiges\\Oberleitung\\Oberleitungsmast");
    TRRCatenary* previous = nullptr;
    float along = spacing / 2;
    const TChain& chain = found->second;
    for (const TPiece& piece : chain.Pieces) {
      TRRTrackRoute& route = piece.Track->Route(0);
      const float length = route.Length();
      while (along < length) {
        // Along the chain, so a piece laid the other way round keeps the masts on their side.
        const float s = piece.Reversed ? length - along : along;
        const float way = piece.Reversed ? -1.0f : 1.0f;
        const TVector3 at = route.WorldRailTopAt(s);
        const TVector3 ahead = (route.WorldRailTopAt(std::clamp(s + 0.5f, 0.0f, length)) -
                                route.WorldRailTopAt(std::clamp(s - 0.5f, 0.0f, length))) *
                               way;
        const float yaw = std::atan2(ahead.x, ahead.z);
        // The mast's cantilever reaches over +z 3.5 from its foot; its wire runs along +x.
        const float ox = std::cos(yaw) * side, oz = -std::sin(yaw) * side;
        auto* mast = dynamic_cast<TRRCatenary*>(Create(entry));
        const float scale = chain.Scale;
        mast->SetScale({scale, scale, scale});
        const float d = (offset)*scale;
        mast->SetOrientation(D3DXQuaternionRotationAxis(
            {0, 1, 0},
            yaw - std::numbers::pi_v<float> / 2 + (side > 0 ? std::numbers::pi_v<float> : 0)));
        mast->SetPosition(
            {at.x + ox * d, TerrainHeight(at.x + ox * d, at.z + oz * d), at.z + oz * d});
        mast->Update(true);
        if (previous) previous->SetLink(mast);
        previous = mast;
        along += spacing;
      }
      along -= length;
    }
  }

  // signal NAME KETTE.STÜCK [rechts|links] [halt]
  void Signal(const std::vector<std::string>& t) {
    if (t.size() < 3) Fail("signal NAME KETTE.STÜCK [rechts|links] [halt]");
    const TRef ref = Reference(t[2]);
    TRRTrackRoute& route = PieceOf(ref).Track->Route(0);
    float side = 1;
    int32_t state = 1;
    for (size_t i = 3; i < t.size(); ++i) {
      if (t[i] == "links")
        side = -1;
      else if (t[i] == "rechts")
        side = 1;
      else if (t[i] == "halt")
        state = 0;
      else
        Fail("unbekannt: " + t[i]);
    }
    const float s = route.Length() / 2;
    const TVector3 at = route.WorldRailTopAt(s);
    // Sides and facing follow the chain, also on a piece laid the other way round.
    const TVector3 ahead = (route.WorldRailTopAt(s + 0.5f) - route.WorldRailTopAt(s - 0.5f)) *
                           (PieceOf(ref).Reversed ? -1.0f : 1.0f);
    const float yaw = std::atan2(ahead.x, ahead.z);
    const float d = 4 * PieceOf(ref).Track->GaugeScale();
    TRREntity* signal = Create(Entry("Sonstiges\\Signale\\Formsignal"));
    const float ox = std::cos(yaw) * side * d, oz = -std::sin(yaw) * side * d;
    signal->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, yaw));
    signal->SetPosition({at.x + ox, TerrainHeight(at.x + ox, at.z + oz), at.z + oz});
    const float scale = PieceOf(ref).Track->GaugeScale();
    signal->SetScale({scale, scale, scale});
    signal->SetName(t[1]);
    signal->Update(true);
    if (auto* control = dynamic_cast<IRRSignalControl*>(signal)) control->SetSignalState(state);
    FSignals[t[1]] = signal;
  }

  // weiche KETTE.STÜCK ROUTE [name NAME]
  void SetSwitch(const std::vector<std::string>& t) {
    if (t.size() < 3) Fail("weiche KETTE.STÜCK ROUTE [name NAME]");
    TRRTrack* track = PieceOf(Reference(t[1])).Track;
    if (!track->IsSwitch) Fail(t[1] + " ist keine Weiche");
    track->SetActiveRoute(Whole(t[2]));
    if (t.size() >= 5 && t[3] == "name") track->SetName(t[4]);
  }

  // zug NAME KETTE.STÜCK [bei CM] [rueckwaerts] [tempo V] : FAHRZEUG...
  void Train(const std::vector<std::string>& t) {
    const auto colon = std::find(t.begin(), t.end(), ":");
    if (t.size() < 5 || colon == t.end())
      Fail("zug NAME KETTE.STÜCK [bei CM] [tempo V] : FAHRZEUG...");
    const TRef ref = Reference(t[2]);
    TRRTrack* track = PieceOf(ref).Track;
    float at = track->Route(0).Length() / 2, speed = 0;
    int32_t direction = 0;
    for (auto i = t.begin() + 3; i != colon; ++i) {
      if (*i == "bei" && i + 1 != colon)
        at = Number(*++i);
      else if (*i == "tempo" && i + 1 != colon)
        speed = Number(*++i);
      else if (*i == "rueckwaerts")
        direction = 1;
      else
        Fail("unbekannt: " + *i);
    }
    float behind = 0;
    TRRTrackVehicle* previous = nullptr;
    int32_t number = 0;
    for (auto i = colon + 1; i != t.end(); ++i) {
      auto* vehicle = dynamic_cast<TRRTrackVehicle*>(Create(Entry(*i)));
      if (!vehicle) Fail(*i + " ist kein Fahrzeug");
      vehicle->TrackID = track->ID;
      vehicle->RouteIndex = 0;
      vehicle->RoutePosition = at;
      vehicle->RouteDirection = static_cast<uint8_t>(direction);
      vehicle->PlaceOnTrack();
      vehicle->Update(true);
      if (previous) {
        // A small gap well inside the program's coupling reach (0.1 cm at every scale), so the
        // cars are coupled and go with the locomotive.
        behind += previous->BackCoupling.Offset * previous->Scale() +
                  vehicle->FrontCoupling.Offset * vehicle->Scale() + 0.02f;
        if (!vehicle->MoveOnTrack(-behind)) Fail("der Zug " + t[1] + " passt nicht aufs Gleis");
        vehicle->Update(true);
      }
      vehicle->SetName(t[1] + (number ? " " + std::to_string(number) : std::string()));
      if (vehicle->HasEngine && speed != 0) {
        vehicle->SetTargetSpeed(speed);
        vehicle->CurrentSpeed = vehicle->TargetSpeed;
      }
      if (!previous) FTrains[t[1]] = vehicle;
      previous = vehicle;
      ++number;
    }
  }

  // tempo ZUG V: a train already placed sets off (or stops), e.g. where an included layout left it
  // standing.
  void Speed(const std::vector<std::string>& t) {
    if (t.size() != 3) Fail("tempo ZUG V");
    const auto train = FTrains.find(t[1]);
    if (train == FTrains.end()) Fail("kein Zug " + t[1]);
    TRRTrackVehicle* vehicle = train->second;
    vehicle->SetTargetSpeed(Number(t[2]));
    vehicle->CurrentSpeed = vehicle->TargetSpeed;
  }

  // kamera NAME X Y Z blick X Y Z [aktiv]
  void Camera(const std::vector<std::string>& t) {
    if (t.size() < 9 || t[5] != "blick") Fail("kamera NAME X Y Z blick X Y Z [aktiv]");
    const TVector3 eye{Number(t[2]), Number(t[3]), Number(t[4])};
    const TVector3 at{Number(t[6]), Number(t[7]), Number(t[8])};
    const TVector3 d = at - eye;
    auto* camera = dynamic_cast<TRRCamera*>(Create(Entry("Sonstiges\\Kameras\\Kamera")));
    if (!camera) Fail("keine Kamera");
    camera->SetName(t[1]);
    camera->SetOrientation(D3DXQuaternionRotationYawPitchRoll(
        std::atan2(d.x, d.z), std::atan2(-d.y, std::hypot(d.x, d.z)), 0));
    camera->SetPosition(eye);
    camera->Update(true);
    if (t.size() > 9 && t[9] == "aktiv") FProject.SetActiveCamera(camera);
  }

  // ereignis ID NAME betritt|verlaesst KETTE.STÜCK | ereignis ID NAME weiche KETTE.STÜCK [ROUTE]
  void Event(const std::vector<std::string>& t) {
    if (t.size() < 5) Fail("ereignis ID NAME betritt|verlaesst|weiche KETTE.STÜCK");
    auto event = std::make_unique<TRREvent>();
    event->ID = Whole(t[1]);
    if (event->ID <= 0 || FProject.EventManager->FindEvent(event->ID))
      Fail("ID schon vergeben oder nicht positiv");
    event->Name = t[2];
    event->Enabled = true;
    const int32_t track = PieceOf(Reference(t[4])).Track->ID;
    if (t[3] == "betritt" || t[3] == "verlaesst") {
      std::unique_ptr<TRRTrackCondition> c;
      if (t[3] == "betritt")
        c = std::make_unique<TRRTrackEnterCondition>();
      else
        c = std::make_unique<TRRTrackExitCondition>();
      c->TrackID = track;
      event->SetCondition(std::move(c));
    } else if (t[3] == "weiche") {
      auto c = std::make_unique<TRRSwitchCondition>();
      c->TrackID = track;
      if (t.size() > 5) c->RouteIndex = Whole(t[5]);
      event->SetCondition(std::move(c));
    } else {
      Fail("Bedingung betritt, verlaesst oder weiche");
    }
    FEvent = FProject.EventManager->AddEvent(std::move(event));
  }

  // aktion tempo ZUG V | aktion weiche KETTE.STÜCK ROUTE | aktion signal NAME ZUSTAND |
  // aktion ereignis ID an|aus|wechsel: appended to the last event.
  void Action(const std::vector<std::string>& t) {
    if (!FEvent) Fail("aktion vor dem ersten ereignis");
    if (t.size() < 4) Fail("aktion ART ZIEL WERT");
    if (t[1] == "tempo") {
      const auto train = FTrains.find(t[2]);
      if (train == FTrains.end()) Fail("kein Zug " + t[2]);
      auto a = std::make_unique<TRRSetVehicleSpeedAction>();
      a->VehicleID = train->second->ID;
      a->SetSpeed(Number(t[3]));
      FEvent->AddAction(std::move(a));
    } else if (t[1] == "weiche") {
      TRRTrack* track = PieceOf(Reference(t[2])).Track;
      if (!track->IsSwitch) Fail(t[2] + " ist keine Weiche");
      auto a = std::make_unique<TRRSwitchTrackRouteAction>();
      a->TrackID = track->ID;
      a->RouteIndex = Whole(t[3]);
      FEvent->AddAction(std::move(a));
    } else if (t[1] == "signal") {
      const auto signal = FSignals.find(t[2]);
      if (signal == FSignals.end()) Fail("kein Signal " + t[2]);
      auto a = std::make_unique<TRRSetSignalAction>();
      a->SignalID = signal->second->ID;
      a->State = Whole(t[3]);
      FEvent->AddAction(std::move(a));
    } else if (t[1] == "ereignis") {
      auto a = std::make_unique<TRREnableEventAction>();
      a->EventID = Whole(t[2]);
      a->Mode = t[3] == "an"        ? 0
                : t[3] == "aus"     ? 1
                : t[3] == "wechsel" ? 2
                                    : (Fail("an, aus oder wechsel"), 0);
      FEvent->AddAction(std::move(a));
    } else {
      Fail("unbekannte Aktion " + t[1]);
    }
  }

  TRRGlobal& FGlobal;
  TRRProject& FProject;
  TRRPanel* FPanel = nullptr;
  TRRPanelParams FPlate;
  std::map<std::string, const TRRDatabaseNode*> FArticles;
  std::string FSystemName;
  std::map<std::string, TChain> FChains;
  std::map<std::string, TRREntity*> FSignals;
  std::map<std::string, TRRTrackVehicle*> FTrains;
  TRREvent* FEvent = nullptr;
  float FModelScale = 1;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "Aufruf: layoutgen PROGRAMMORDNER QUELLORDNER ZIELORDNER\n";
    return 2;
  }
  const fs::path program = fs::absolute(argv[1]), sources = argv[2], target = argv[3];
  // A user folder of its own: the build never reads or writes the user's settings.
  const fs::path user = fs::absolute(target).parent_path() / ".layoutgen";
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", user.c_str(), 1);
  if (!TKXEGLContext::Available()) {
    std::cerr << "layoutgen: keine OpenGL-Umgebung (EGL) für das Projekt\n";
    return 1;
  }
  TRRStartOptions options;
  options.ProgramFolder = program.string();
  options.StartMedia = false;
  options.LoadSettings = false;
  options.SaveSettingsOnExit = false;
  auto global = std::make_unique<TRRGlobal>(options);
  global->Database->WaitUntilLoaded();
  if (!global->Database->LoadError().empty()) {
    std::cerr << "layoutgen: Katalog: " << global->Database->LoadError() << "\n";
    return 1;
  }
  auto project = std::make_unique<TRRProject>(global->GLContext.get(), global->Engine->RenderCore(),
                                              &global->Engine->ResourceManager());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(sources))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  fs::create_directories(target);
  int status = 0;
  for (const fs::path& source : files) {
    const fs::path out = target / (source.stem().string() + ".trp");
    const fs::path first = user / "erster.trp", second = user / "zweiter.trp";
    try {
      TBuilder builder(*global, *project);
      builder.Build(source);
      project->SaveProject(first.string());
      project->CloseProject();
      // Opened and saved once more: the file is then in the form every later save keeps.
      if (!project->OpenProject(first.string())) throw TSourceError{"die Anlage öffnet nicht"};
      project->SaveProject(second.string());
      project->CloseProject();
    } catch (const TSourceError& e) {
      std::cerr << "layoutgen: " << source.string() << ":" << e.Text << "\n";
      project->CloseProject();
      status = 1;
      break;
    } catch (const std::exception& e) {
      std::cerr << "layoutgen: " << source.string() << ": " << e.what() << "\n";
      project->CloseProject();
      status = 1;
      break;
    }
    // Unchanged bytes stay untouched, so the package step repacks nothing.
    if (!fs::exists(out) || ReadAll(out) != ReadAll(second))
      fs::copy_file(second, out, fs::copy_options::overwrite_existing);
  }
  project.reset();
  global.reset();
  fs::remove_all(user);
  return status;
}
