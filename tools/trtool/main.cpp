// trtool: prints project, object and catalog files as text, and writes them back through the
// program's own serializers.
#include <cstdio>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KXStream.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrackParameters.h"

namespace {

using TDescriptions = std::vector<std::unique_ptr<TRREntityDescription>>;

// The text goes to cerr so that standard output carries nothing but dump text. Exit code 2 marks a
// wrong command line, while main returns 1 when an exception ends the work.
int Usage() {
  std::cerr << "Aufruf:\n"
               "  trtool dump DATEI           Projekt-, Objekt- oder Katalogdatei als Text\n"
               "  trtool roundtrip EIN AUS    liest EIN und schreibt es unverändert nach AUS\n";
  return 2;
}

// What a file holds; file paths are kept as stored (no rewriting), so writing back gives the
// same bytes.
struct TLoaded {
  // Decides which members count: when false, Load fills only Descriptions, and Filter and Events
  // keep their initial state.
  bool IsProject = false;
  TRRTrackParameters Filter;
  TDescriptions Descriptions;
  TRREventManager Events{nullptr, 0};
};

// Peeks at the header to pick the reader, then lets that reader parse the file from the start. The
// result owns the descriptions, so it can be used after the input stream is gone.
TLoaded Load(const std::string& path) {
  TKXFileStream file(path, TKXFileMode::OpenRead);
  TKXSerializerHeader header;
  // Reading the two fields separately, 2 and then 16 bytes, keeps any padding between them in the
  // struct out of the file layout.
  file.ReadBuffer(&header.HeaderMagic, 2);
  file.ReadBuffer(&header.FormatId, 16);
  // The readers below work on this same stream. Without the rewind they would start at byte 18,
  // behind the fields just read.
  file.SetPosition(0);
  TLoaded loaded;
  // Any other format id takes the entity branch, so object and catalog files share one reader.
  loaded.IsProject = header.FormatId == TRRProjectSerializer::FormatGUID;
  if (loaded.IsProject) {
    TRRProjectSerializer reader(file, nullptr);
    reader.ReadProject(loaded.Filter, path, loaded.Descriptions);
    reader.ReadEvents(loaded.Events);
  } else {
    TRREntitySerializer reader(file, path, nullptr);
    loaded.Descriptions = reader.ReadAll();
  }
  return loaded;
}

// Shows at most limit bytes as two-digit pairs: 0, 10, 255 becomes "00 0a ff". For 100 bytes the
// first 64 appear, followed by the full size. The switch back to std::dec matters there, since 100
// would otherwise print as 64.
std::string Hex(const uint8_t* data, int32_t size, int32_t limit = 64) {
  std::ostringstream out;
  out << std::hex << std::setfill('0');
  for (int32_t i = 0; i < size && i < limit; ++i)
    out << (i ? " " : "") << std::setw(2) << int{data[i]};
  if (size > limit) out << " … (" << std::dec << size << " Bytes)";
  return out.str();
}

// Tries the known property types in turn and falls back to a hex dump of the raw data, so
// unreadable properties still show their content.
std::string ValueText(const TRREntityProperty& property) {
  std::ostringstream out;
  // A boolean byte other than 0 or 1 is shown as its number, such as "byte 7", rather than being
  // passed off as true. Integers appear in both notations: -1 gives "-1 (0xFFFFFFFF)".
  if (const auto* p = dynamic_cast<const TRREntityBooleanProperty*>(&property))
    out << (p->RawValue() == 1   ? "true"
            : p->RawValue() == 0 ? "false"
                                 : "byte " + std::to_string(p->RawValue()));
  else if (const auto* p = dynamic_cast<const TRREntityIntegerProperty*>(&property))
    out << p->Value() << " (0x" << std::hex << std::uppercase << static_cast<uint32_t>(p->Value())
        << ")";
  else if (const auto* p = dynamic_cast<const TRREntitySingleProperty*>(&property))
    out << p->Value();
  else if (const auto* p = dynamic_cast<const TRREntityStringProperty*>(&property))
    out << '"' << p->Value() << '"';
  else if (const auto* p = dynamic_cast<const TRREntityVector2Property*>(&property))
    out << "(" << p->Value().x << ", " << p->Value().y << ")";
  else if (const auto* p = dynamic_cast<const TRREntityVector3Property*>(&property))
    out << "(" << p->Value().x << ", " << p->Value().y << ", " << p->Value().z << ")";
  else if (const auto* p = dynamic_cast<const TRREntityQuaternionProperty*>(&property))
    out << "(" << p->Value().x << ", " << p->Value().y << ", " << p->Value().z << ", "
        << p->Value().w << ")";
  else if (const auto* p = dynamic_cast<const TRREntityIDProperty*>(&property))
    out << p->Value();
  else
    out << "[" << Hex(property.Data(), property.Size()) << "]";
  return out.str();
}

// Prints the object, then its properties, then its children by recursion one level deeper. Each
// level indents by two spaces.
void DumpDescription(const TRREntityDescription& description, int depth) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  // Without an entity class the hash still identifies the object. It is padded to eight digits, so
  // 0x1A2B prints as 0x00001A2B. Base and fill are reset afterwards because they persist on cout
  // and would alter later numbers.
  std::cout << indent
            << (description.EntityClass() ? std::string(description.EntityClass()->Name)
                                          : std::string("(unbekannte Klasse)"))
            << " 0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
            << description.ClassHash() << std::dec << std::setfill(' ') << "\n";
  for (int32_t i = 0; i < description.PropertyCount(); ++i) {
    const TRREntityProperty& property = *description.Property(i);
    std::string kind = PropertyKindName(property.KindHash());
    // Two cases end up here: the kind hash has no name, or the kind is known but its value was not
    // readable as that kind. The second also reports the size.
    if (dynamic_cast<const TRREntityUnknownProperty*>(&property)) {
      // A separate stream keeps the hex setting away from cout.
      std::ostringstream odd;
      odd << "(unlesbar: "
          << (kind.empty() ? "unbekannte Art"
                           : kind + " mit " + std::to_string(property.Size()) + " Bytes")
          << ", 0x" << std::hex << std::uppercase << property.KindHash() << ")";
      kind = odd.str();
    }
    std::cout << indent << "  " << property.Name() << "  " << kind << "  = " << ValueText(property)
              << "\n";
  }
  for (int32_t i = 0; i < description.ChildCount(); ++i)
    DumpDescription(*description.Child(i), depth + 1);
}

void DumpList(const char* label, const std::vector<std::string>& list) {
  std::cout << "  " << label << ":";
  for (const std::string& item : list) std::cout << " \"" << item << "\"";
  std::cout << "\n";
}

int Dump(const std::string& path) {
  TLoaded loaded = Load(path);
  std::cout << "Datei: " << path << "\n";
  if (loaded.IsProject) {
    std::cout << "Format: Projekt, Version " << TRRProjectSerializer::Version << "\nGleisfilter:\n";
    DumpList("Hersteller", loaded.Filter.SelectedManufacturers);
    DumpList("Spurweiten", loaded.Filter.SelectedTrackWidths);
    DumpList("Gleissysteme", loaded.Filter.SelectedTrackSystems);
  } else {
    std::cout << "Format: Objektblock, Version " << TRREntitySerializer::Version << "\n";
  }
  std::cout << "Objekte: " << loaded.Descriptions.size() << "\n";
  for (const auto& description : loaded.Descriptions) DumpDescription(*description, 1);
  // Events are loaded for projects only, so other files end here.
  if (!loaded.IsProject) return 0;
  std::cout << "Ereignisse: " << loaded.Events.Count() << "\n";
  for (int32_t i = 0; i < loaded.Events.Count(); ++i) {
    const TRREvent& event = *loaded.Events.Event(i);
    std::cout << "  \"" << event.Name << "\" ID " << event.ID
              << (event.Enabled ? " aktiv" : " inaktiv") << "\n";
    // An event may have no condition, in which case the line is left out. Condition and action
    // types not tested below print just their class name.
    if (const TRRCondition* c = event.Condition()) {
      std::cout << "    Bedingung " << c->ClassName();
      if (const auto* s = dynamic_cast<const TRRSwitchCondition*>(c))
        std::cout << " TrackID " << s->TrackID << " RouteIndex " << s->RouteIndex;
      else if (const auto* t = dynamic_cast<const TRRTrackCondition*>(c))
        std::cout << " TrackID " << t->TrackID;
      std::cout << "\n";
    }
    for (int32_t k = 0; k < event.ActionCount(); ++k) {
      const TRRAction* a = event.Action(k);
      std::cout << "    Aktion " << a->ClassName();
      if (const auto* x = dynamic_cast<const TRRSwitchTrackRouteAction*>(a))
        std::cout << " TrackID " << x->TrackID << " RouteIndex " << x->RouteIndex;
      else if (const auto* x = dynamic_cast<const TRRSetSignalAction*>(a))
        std::cout << " SignalID " << x->SignalID << " State " << x->State;
      else if (const auto* x = dynamic_cast<const TRRSetVehicleSpeedAction*>(a))
        std::cout << " VehicleID " << x->VehicleID << " Speed " << x->Speed;
      else if (const auto* x = dynamic_cast<const TRREnableEventAction*>(a))
        std::cout << " EventID " << x->EventID << " Mode " << int{x->Mode};
      std::cout << "\n";
    }
  }
  return 0;
}

// Load has finished and closed its input stream before the output stream is created.
int Roundtrip(const std::string& in, const std::string& out) {
  TLoaded loaded = Load(in);
  TKXSaveFileStream file(out);
  // These pointers are borrowed; loaded keeps ownership and must outlive the writing.
  std::vector<TRREntityDescription*> descriptions;
  for (const auto& description : loaded.Descriptions) descriptions.push_back(description.get());
  if (loaded.IsProject) {
    TRRProjectSerializer(file, nullptr)
        .WriteProject(loaded.Filter, descriptions, loaded.Events, out);
  } else {
    TRREntitySerializer writer(file, out, nullptr);
    // The count is announced first, so exactly that many WriteDescription calls must follow before
    // FinishWrite.
    writer.BeginWrite(static_cast<int32_t>(descriptions.size()));
    for (TRREntityDescription* description : descriptions) writer.WriteDescription(*description);
    writer.FinishWrite();
  }
  // Reached only when all writing succeeded; an exception on the way skips it and ends in main's
  // handler.
  file.Commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
    if (args.size() == 3 && args[0] == "roundtrip") return Roundtrip(args[1], args[2]);
    return Usage();
  } catch (const std::exception& error) {
    // Pushes out dump text printed before the failure, so it appears ahead of the error line.
    std::cout.flush();
    std::cerr << "trtool: " << error.what() << "\n";
    return 1;
  }
}
