// catgen: reading the catalog sources.
#include "CatalogSource.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/RREntityClass.h"

namespace fs = std::filesystem;
namespace N = RREntityClassName;

namespace {

// Turns the JSON catalog sources into entity descriptions and stops with ECatalogSource at the
// first thing it cannot use. ReadCatalogSources at the end drives it: track systems go through
// ReadTrackSystem, where RoutesOf converts the geometry, and the other catalogs go through
// ReadEntries, where AddProperty stores each key with the type KeyTypes gives it. CheckFiles then
// looks for the files those other entries name. A TWhere accompanies the reading, and the loops
// update its Entry as they move on, so a message points at the entry being read. As failures are
// exceptions, the caller gets either complete lists or none.
constexpr double DegToRad = std::numbers::pi / 180.0;

// Where an error happened: the source file and the entry in it.
struct TWhere {
  // Entry stays empty while the file's head is read, and Fail then leaves that part out: "x.json:
  // pieces fehlt oder ist leer" against "x.json: Artikel 1234: l1_mm fehlt".
  std::string File, Entry;
  // The readers below rely on Fail not returning: they use a value or dereference a pointer right
  // after the check, without an else branch.
  [[noreturn]] void Fail(const std::string& what) const {
    throw ECatalogSource(File + (Entry.empty() ? "" : ": " + Entry) + ": " + what);
  }
};

QJsonObject ReadJson(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly))
    throw ECatalogSource(path.string() + ": lässt sich nicht lesen");
  // A parse error reports its offset in the text, which the message passes on to help find the
  // spot.
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError)
    throw ECatalogSource(path.string() + ": kein gültiges JSON bei Zeichen " +
                         std::to_string(error.offset) + " (" + error.errorString().toStdString() +
                         ")");
  // JSON may also have an array at the top level, which parses without error but has no keys to
  // look up.
  if (!document.isObject()) throw ECatalogSource(path.string() + ": oberste Ebene ist kein Objekt");
  return document.object();
}

// A required text. A missing key yields an undefined value, which is not a string, so missing,
// wrongly typed and empty values all end in the same message.
std::string Text(const QJsonObject& object, const char* key, const TWhere& where) {
  const QJsonValue value = object.value(key);
  if (!value.isString() || value.toString().isEmpty()) where.Fail(std::string(key) + " fehlt");
  return value.toString().toStdString();
}

// A required number in the unit of the source; converting it is up to the caller. Numbers written
// as text, such as "55", are refused and not converted.
double Number(const QJsonObject& object, const char* key, const TWhere& where) {
  const QJsonValue value = object.value(key);
  if (!value.isDouble()) where.Fail(std::string(key) + " fehlt");
  const double number = value.toDouble();
  if (!std::isfinite(number)) where.Fail(std::string(key) + " ist keine Zahl");
  return number;
}

// For lengths, radii and counts where 0 makes no sense. Angles go through Number instead, because
// their sign carries the direction.
double Positive(const QJsonObject& object, const char* key, const TWhere& where) {
  const double number = Number(object, key, where);
  if (number <= 0) where.Fail(std::string(key) + " muss größer als 0 sein");
  return number;
}

// Returns a reference, so callers need no null check; an unknown name ends in Fail before the
// pointer is dereferenced.
const TRREntityClass& ClassNamed(std::string_view name, const TWhere& where) {
  const TRREntityClass* entityClass = FindEntityClass(name);
  if (!entityClass) where.Fail("unbekannte Klasse " + std::string(name));
  return *entityClass;
}

// --- track systems

struct TRoute {
  double L1 = 0, Radius = 0, Angle = 0, L2 = 0, Rotation = 0;  // cm and radians
  // Also in cm. A value above 0 marks a flexible track, for which ReadTrackSystem writes this
  // length alone.
  double FlexL = 0;
};

// A route of the source (mm, degrees, clockwise positive) in the program's units. Left turns
// have a negative angle, and the program wants the radius to share its sign.
TRoute ReadRoute(const QJsonObject& r, const TWhere& where) {
  TRoute route;
  // Ten millimetres make one centimetre: an l1_mm of 55 becomes 5.5.
  route.L1 = Number(r, "l1_mm", where) / 10;
  const double radius = Number(r, "radius_mm", where);
  const double angle = Number(r, "angle_deg", where);
  route.L2 = Number(r, "l2_mm", where) / 10;
  // The rotation may be left out and then counts as 0, but if the key is there it must hold a
  // number.
  route.Rotation = r.contains("rotation_deg") ? Number(r, "rotation_deg", where) * DegToRad : 0;
  if (r.value("start_x_mm").toDouble() != 0 || r.value("start_y_mm").toDouble() != 0)
    where.Fail("Fahrweg beginnt nicht im Ursprung des Gleisstücks (start_x_mm/start_y_mm)");
  // The source gives the radius without a sign; the direction comes from the angle alone, and the
  // sign is applied below.
  if (route.L1 < 0 || route.L2 < 0 || radius < 0)
    where.Fail("negative Länge oder negativer Radius in einem Fahrweg");
  // Either both are 0, which makes a straight route, or neither is. One without the other
  // describes no arc.
  if ((radius == 0) != (angle == 0)) where.Fail("Fahrweg mit Bogenwinkel, aber ohne Radius");
  route.Angle = angle * DegToRad;
  route.Radius = angle < 0 ? -radius / 10 : radius / 10;
  // With equal signs, angle times radius is the arc length. A radius of 200 mm and -45 degrees
  // give -20 cm and about -0.785, so the arc is about 15.7 cm long.
  if (route.L1 + route.L2 + std::abs(route.Angle * route.Radius) <= 0)
    where.Fail("Fahrweg ohne Länge");
  return route;
}

// Builds the routes of one piece. Simple kinds derive them from a few keys of the piece itself,
// while switches and crossings list theirs under "routes". The kind must already have passed
// FindKind, since any name not handled here falls into that last branch.
std::vector<TRoute> RoutesOf(const QJsonObject& piece, const std::string& kind,
                             const TWhere& where) {
  std::vector<TRoute> routes;
  if (kind == "straight" || kind == "buffer_stop") {
    // The whole length goes into L1; with the other fields left at 0 the route is a plain
    // straight.
    TRoute r;
    r.L1 = Positive(piece, "length_mm", where) / 10;
    routes.push_back(r);
  } else if (kind == "curve") {
    TRoute r;
    const double radius = Positive(piece, "radius_mm", where) / 10;
    const double angle = Number(piece, "angle_deg", where) * DegToRad;
    if (angle == 0) where.Fail("angle_deg ist 0");
    r.Angle = angle;
    // Same sign rule as in ReadRoute: the radius follows the angle.
    r.Radius = angle < 0 ? -radius : radius;
    routes.push_back(r);
  } else if (kind == "flex") {
    TRoute r;
    r.FlexL = Positive(piece, "length_mm", where) / 10;
    routes.push_back(r);
  } else if (kind == "turntable") {
    // A route per pair of opposite track ends, all through the pit centre.
    const double diameter = Positive(piece, "connection_circle_diameter_mm", where) / 10;
    const double step = Positive(piece, "angle_step_deg", where);
    const double positions = Positive(piece, "positions", where);
    // The ends must fill the full circle and be even in number, or some end would have no
    // opposite. The small tolerance absorbs rounding when the step is a fraction.
    if (std::abs(positions * step - 360) > 1e-6 || static_cast<int>(positions) % 2 != 0)
      where.Fail(
          "Gleisanschlüsse müssen paarweise gegenüber liegen (positions · angle_step_deg = 360)");
    // Half the positions are enough, as each route serves two ends. With 24 positions of 15
    // degrees there are 12 routes, rotated by 0 to 165 degrees; k = 2 gives 30 degrees, about
    // 0.524.
    for (int k = 0; k < static_cast<int>(positions) / 2; ++k) {
      TRoute r;
      r.L1 = diameter;
      r.Rotation = k * step * DegToRad;
      routes.push_back(r);
    }
  } else {
    // A missing key or a value that is no array comes back as an empty array, so one test covers
    // these cases too.
    const QJsonArray list = piece.value("routes").toArray();
    if (list.isEmpty()) where.Fail("routes fehlt");
    for (const QJsonValue& value : list) routes.push_back(ReadRoute(value.toObject(), where));
  }
  return routes;
}

// Ties a kind of the source to its entity class, its folder in the catalog tree and the number of
// routes it must have.
struct TKind {
  const char* Name;
  std::string_view Class;
  const char* Folder;
  int MinRoutes, MaxRoutes;
};

// A new kind needs a row here, and also a branch in RoutesOf unless its pieces list their routes.
// The turntable's limits count pairs of ends, so 2 to 64 routes stand for 4 to 128 positions.
const TKind TrackKinds[] = {
    {"straight", N::LinearTrack, "Gerades Gleis", 1, 1},
    {"curve", N::CurveTrack, "Gebogenes Gleis", 1, 1},
    {"flex", N::FlexibleTrack, "Flexgleis", 1, 1},
    {"switch_left", N::SwitchTrack, "Weiche", 2, 2},
    {"switch_right", N::SwitchTrack, "Weiche", 2, 2},
    {"curved_switch", N::SwitchTrack, "Weiche", 2, 2},
    {"wye", N::SwitchTrack, "Weiche", 2, 2},
    {"three_way", N::ThreeWaySwitchTrack, "Dreiwegweiche", 3, 3},
    {"crossing", N::CrossTrack, "Kreuzung", 2, 2},
    {"double_slip", N::CrossSwitchTrack, "Kreuzweiche", 4, 4},
    {"buffer_stop", N::StopTrack, "Prellbock", 1, 1},
    {"turntable", N::TurntableTrack, "Drehscheibe", 2, 64},
};

// Compares the exact spelling, including case; null means the kind is unknown, and the caller
// reports it.
const TKind* FindKind(const std::string& name) {
  for (const TKind& kind : TrackKinds)
    if (name == kind.Name) return &kind;
  return nullptr;
}

// Routes are numbered from 0, so the first one has keys such as "Route0:L1".
std::string RouteKey(size_t index, const char* name) {
  return "Route" + std::to_string(index) + ":" + name;
}

// Appends one description per piece to out, which may already hold the pieces of other systems.
// Manufacturer, width, system name and bed are read once from the head and copied into each piece.
void ReadTrackSystem(const fs::path& path, TCatalogFile& out) {
  TWhere where{path.string(), {}};
  const QJsonObject system = ReadJson(path);
  const std::string manufacturer = Text(system, "manufacturer", where);
  const std::string width = Text(system, "track_width", where);
  const std::string name = Text(system, "system", where);
  static const char* const widths[] = {"Z", "N", "TT", "H0", "0", "1", "Ilm", "G"};
  // The width must match one of the listed spellings exactly, so "h0" is refused.
  if (std::find_if(std::begin(widths), std::end(widths),
                   [&](const char* w) { return width == w; }) == std::end(widths))
    where.Fail("unbekannte Spurweite " + width);
  // Tested before the conversion, because toBool would quietly turn a missing value into false.
  if (!system.value("has_bed").isBool()) where.Fail("has_bed fehlt");
  const bool hasBed = system.value("has_bed").toBool();
  // Ends with a backslash so that the kind's folder can be appended directly, giving for instance
  // "Bahn\Gleise\Arnold\N\Arnold N-Gleis\Weiche".
  const std::string folder = "Bahn\\Gleise\\" + manufacturer + "\\" + width + "\\" + name + "\\";

  const QJsonArray pieces = system.value("pieces").toArray();
  if (pieces.isEmpty()) where.Fail("pieces fehlt oder ist leer");
  for (int i = 0; i < pieces.size(); ++i) {
    // Until the article number is known, errors name the piece by its position, counted from 1.
    const QJsonObject piece = pieces[i].toObject();
    where.Entry = "Stück " + std::to_string(i + 1);
    const std::string article = Text(piece, "article", where);
    where.Entry = "Artikel " + article;
    const std::string title = Text(piece, "name", where);
    const std::string kindName = Text(piece, "kind", where);
    const TKind* kind = FindKind(kindName);
    if (!kind) where.Fail("unbekannte Art " + kindName);
    const std::vector<TRoute> routes = RoutesOf(piece, kindName, where);
    // Matters for kinds whose routes come from the source or from a count: a three_way with only
    // two routes stops here.
    if (static_cast<int>(routes.size()) < kind->MinRoutes ||
        static_cast<int>(routes.size()) > kind->MaxRoutes)
      where.Fail(std::to_string(routes.size()) + " Fahrwege passen nicht zur Art " + kindName);

    auto d = std::make_unique<TRREntityDescription>(&ClassNamed(kind->Class, where));
    d->Add<TRREntityStringProperty>("Name", article + " " + title);
    d->Add<TRREntityStringProperty>("Path", folder + kind->Folder);
    // "Arnold N-Gleis", not "Arnold Arnold N-Gleis".
    const std::string maker = name.rfind(manufacturer, 0) == 0 ? "" : manufacturer + " ";
    d->Add<TRREntityStringProperty>(
        "Description", maker + name + " (" + width + "), Art.-Nr. " + article + ": " + title);
    d->Add<TRREntityStringProperty>("Manufacturer", manufacturer);
    d->Add<TRREntityStringProperty>("TrackSystem", name);
    d->Add<TRREntityStringProperty>("TrackWidth", width);
    d->Add<TRREntityBooleanProperty>("HasBed", hasBed);
    for (size_t r = 0; r < routes.size(); ++r) {
      const TRoute& route = routes[r];
      // Only the flex branch of RoutesOf sets FlexL, and always above 0. The other kinds get all
      // five values, including those that are 0.
      if (route.FlexL > 0) {
        d->Add<TRREntitySingleProperty>(RouteKey(r, "FlexL"), static_cast<float>(route.FlexL));
        continue;
      }
      d->Add<TRREntitySingleProperty>(RouteKey(r, "L1"), static_cast<float>(route.L1));
      d->Add<TRREntitySingleProperty>(RouteKey(r, "Radius"), static_cast<float>(route.Radius));
      d->Add<TRREntitySingleProperty>(RouteKey(r, "Angle"), static_cast<float>(route.Angle));
      d->Add<TRREntitySingleProperty>(RouteKey(r, "L2"), static_cast<float>(route.L2));
      d->Add<TRREntitySingleProperty>(RouteKey(r, "Rotation"), static_cast<float>(route.Rotation));
    }
    out.Entries.push_back(std::move(d));
  }
}

// --- other entries

enum class TType { String, Integer, Single, Boolean, Vector2, Vector3, Filename };

// Every key an entry may carry beside "class", "path" and "name", with its stored type.
const std::map<std::string, TType>& KeyTypes() {
  // Built on the first call and shared from then on. AddProperty refuses a key that is not listed,
  // so a new property must be entered here first.
  static const std::map<std::string, TType> types = {
      {"Description", TType::String},      {"ModelName", TType::String},
      {"ModelName2", TType::String},       {"SoundFilename", TType::String},
      {"CADType", TType::Integer},         {"CameraType", TType::Integer},
      {"PrimitiveType", TType::Integer},   {"SubBuildingCount", TType::Integer},
      {"ScaleSeed", TType::Single},        {"BendAngle", TType::Single},
      {"TargetSpeed", TType::Single},      {"HasEngine", TType::Boolean},
      {"EnableAnimation", TType::Boolean}, {"ChangeDirection", TType::Boolean},
      {"UnlockSwitchs", TType::Boolean},   {"SoundEnabled", TType::Boolean},
      {"Disabled", TType::Boolean},        {"Scale", TType::Vector3},
      {"PrimitiveScale", TType::Vector3},  {"Color", TType::Vector3},
      {"TexScaling", TType::Vector2},      {"TextureName", TType::Filename},
  };
  return types;
}

std::vector<float> Floats(const QJsonValue& value, size_t count, const std::string& key,
                          const TWhere& where) {
  // Checks the element count as well as the type, so callers may index up to count - 1 without
  // looking again.
  const QJsonArray list = value.toArray();
  if (!value.isArray() || static_cast<size_t>(list.size()) != count)
    where.Fail(key + " braucht " + std::to_string(count) + " Zahlen");
  std::vector<float> numbers;
  for (const QJsonValue& v : list) {
    if (!v.isDouble()) where.Fail(key + " braucht Zahlen");
    numbers.push_back(static_cast<float>(v.toDouble()));
  }
  return numbers;
}

void AddProperty(TRREntityDescription& d, const std::string& key, const QJsonValue& value,
                 const TWhere& where) {
  // A misspelt key is an error and is not skipped, otherwise the setting would silently be lost.
  const auto found = KeyTypes().find(key);
  if (found == KeyTypes().end()) where.Fail("unbekannter Schlüssel " + key);
  switch (found->second) {
    case TType::String:
    case TType::Filename:
      if (!value.isString()) where.Fail(key + " muss ein Text sein");
      if (found->second == TType::String)
        d.Add<TRREntityStringProperty>(key, value.toString().toStdString());
      else
        d.Add<TRREntityFilenameProperty>(key, value.toString().toStdString());
      break;
    case TType::Integer:
      // JSON has a single number type, so whole numbers are told apart by value: 2 and 2.0 pass,
      // 2.5 does not.
      if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()))
        where.Fail(key + " muss eine ganze Zahl sein");
      d.Add<TRREntityIntegerProperty>(key, value.toInt());
      break;
    case TType::Single:
      if (!value.isDouble()) where.Fail(key + " muss eine Zahl sein");
      d.Add<TRREntitySingleProperty>(key, static_cast<float>(value.toDouble()));
      break;
    case TType::Boolean:
      if (!value.isBool()) where.Fail(key + " muss true oder false sein");
      d.Add<TRREntityBooleanProperty>(key, value.toBool());
      break;
    case TType::Vector2: {
      const auto v = Floats(value, 2, key, where);
      d.Add<TRREntityVector2Property>(key, TVector2{v[0], v[1]});
      break;
    }
    case TType::Vector3: {
      const auto v = Floats(value, 3, key, where);
      d.Add<TRREntityVector3Property>(key, v[0], v[1], v[2]);
      break;
    }
  }
}

// Keys of an entry in a fixed order, so that the same source writes the same bytes.
void ReadEntries(const fs::path& path, TCatalogFile& out) {
  TWhere where{path.string(), {}};
  const QJsonObject source = ReadJson(path);
  const QJsonArray entries = source.value("entries").toArray();
  if (entries.isEmpty()) where.Fail("entries fehlt oder ist leer");
  for (int i = 0; i < entries.size(); ++i) {
    const QJsonObject entry = entries[i].toObject();
    where.Entry = "Eintrag " + std::to_string(i + 1);
    const std::string name = Text(entry, "name", where);
    where.Entry = name;
    auto d =
        std::make_unique<TRREntityDescription>(&ClassNamed(Text(entry, "class", where), where));
    d->Add<TRREntityStringProperty>("Name", name);
    d->Add<TRREntityStringProperty>("Path", Text(entry, "path", where));
    // Handles the keys beyond the three required ones, which have been read above and would
    // otherwise be refused as unknown by AddProperty.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      const std::string key = it.key().toStdString();
      if (key == "class" || key == "path" || key == "name") continue;
      AddProperty(*d, key, it.value(), where);
    }
    out.Entries.push_back(std::move(d));
  }
}

// "Game:\Modelle\A\B.kxmodel" → "Modelle/A/B.kxmodel"; empty for other paths.
std::string BelowGame(const std::string& path) {
  // Six is the length of "game:\"; anything shorter cannot start with it.
  if (path.size() < 6) return {};
  std::string head = path.substr(0, 6);
  // Only the prefix is compared without regard to case. The rest keeps its spelling, so on a
  // case-sensitive file system it must match the file exactly.
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  if (head != "game:\\") return {};
  std::string rest = path.substr(6);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return rest;
}

// Looks through the string properties of one entry and throws for the first "Game:\" path that is
// no regular file below any root. Other texts, such as names and descriptions, pass because
// BelowGame returns nothing for them. With no roots at all, every such path counts as missing.
void CheckFiles(const TRREntityDescription& d, const std::string& file,
                const std::vector<fs::path>& roots) {
  for (int32_t i = 0; i < d.PropertyCount(); ++i) {
    const auto* text = dynamic_cast<const TRREntityStringProperty*>(d.Property(i));
    if (!text) continue;
    const std::string below = BelowGame(text->Value());
    if (below.empty()) continue;
    const bool found = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
      return fs::is_regular_file(root / fs::u8path(below));
    });
    if (!found) {
      const auto* name = d.Find<TRREntityStringProperty>("Name");
      throw ECatalogSource(file + ": " + (name ? name->Value() : std::string("?")) + ": " +
                           text->Name() + " nennt " + text->Value() + ", die Datei fehlt");
    }
  }
}

}  // namespace

// All track systems are collected in a single catalog, while each of the other five sources
// becomes a catalog of its own. Those five must all exist, since ReadJson throws for a file it
// cannot open.
std::vector<TCatalogFile> ReadCatalogSources(const fs::path& sourceDir,
                                             const std::vector<fs::path>& contentRoots) {
  std::vector<TCatalogFile> files;
  TCatalogFile tracks{"Gleise.trd", {}};
  std::vector<fs::path> systems;
  // A missing folder is not reported here; it leaves the list empty and so ends in the same error
  // as a folder without JSON files.
  if (fs::is_directory(sourceDir / "Gleise"))
    for (const auto& entry : fs::directory_iterator(sourceDir / "Gleise"))
      if (entry.path().extension() == ".json") systems.push_back(entry.path());
  if (systems.empty())
    throw ECatalogSource((sourceDir / "Gleise").string() + ": keine Gleissysteme");
  // Directory order is the file system's; the catalog order must not depend on it.
  std::sort(systems.begin(), systems.end());
  for (const fs::path& system : systems) ReadTrackSystem(system, tracks);
  files.push_back(std::move(tracks));

  for (const char* name : {"Bahn", "Gebaeude", "Strasse", "Landschaft", "Sonstiges"}) {
    TCatalogFile file{std::string(name) + ".trd", {}};
    const fs::path path = sourceDir / (std::string(name) + ".json");
    ReadEntries(path, file);
    // Runs once the whole source has been read, so errors in its form are reported before missing
    // files.
    for (const auto& d : file.Entries) CheckFiles(*d, path.string(), contentRoots);
    files.push_back(std::move(file));
  }
  return files;
}
