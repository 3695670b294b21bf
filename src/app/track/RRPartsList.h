// The parts list: track pieces counted by name, sorted, written as a web page or CSV file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKXNode;
class TKXStream;

namespace RRPartsList {
// "Stückliste - " and the product name: the heading of the files and of the printout.
std::string Title();
// The intro of the creation line; the web page and the printout end that line with a period.
inline constexpr std::string_view CreatedPrefix = "Erstellt am ";
inline constexpr std::string_view NoTracks = "Keine Gleise vorhanden.";
}  // namespace RRPartsList

enum class TRRPartsListColumn : int32_t { TrackSystem = 0, Name = 1, Count = 2, Description = 3 };
inline constexpr int32_t PartsListColumnCount = 4;
inline constexpr std::array<std::string_view, PartsListColumnCount> PartsListCaptions{
    {"Gleissystem", "Name", "Anzahl", "Beschreibung"}};

struct TRRPartsListRow {
  std::string TrackSystem;
  std::string Name;
  int32_t Count = 0;
  std::string Description;

  // The text shown in the column; the count as plain decimal digits.
  std::string Cell(TRRPartsListColumn column) const;
};

// One row per distinct piece name (compared exactly), in the order the pieces are found until the
// list is sorted. Sorting works like clicking column headers.
class TRRPartsList {
 public:
  // Replaces the rows by the pieces below root, visited depth-first (a node, then its children in
  // order), so that pieces inside groups count too. The first piece of a name supplies its row's
  // track system and description. The sort state is not changed and the rows are not sorted:
  // they stay in the order found until the first click.
  void Build(const TKXNode& root);

  // A click on a column header: the sorted column again toggles the direction, another column
  // sorts ascending. Text columns ignore case; the count compares as a number. Rows that compare
  // equal keep their order.
  void ClickColumn(TRRPartsListColumn column);
  // The order the window opens with: the count column clicked twice, i.e. most used first.
  void SortForShowing();

  const std::vector<TRRPartsListRow>& Rows() const { return FRows; }
  bool Empty() const { return FRows.empty(); }
  TRRPartsListColumn SortColumn() const { return FSortColumn; }
  // The column that was sorted before the last click (its header arrow is removed).
  TRRPartsListColumn PreviousSortColumn() const { return FPreviousSortColumn; }
  bool Ascending() const { return FAscending; }

 private:
  void Sort();

  std::vector<TRRPartsListRow> FRows;
  TRRPartsListColumn FSortColumn = TRRPartsListColumn::TrackSystem;
  TRRPartsListColumn FPreviousSortColumn = TRRPartsListColumn::TrackSystem;
  // Unsorted at first; false so that a first click on column 0 sorts ascending like any other.
  bool FAscending = false;
};

// Case-insensitive order of two UTF-8 texts for the text columns: German umlauts sort with their
// base letters and "ß" as "ss" (as in a dictionary); texts equal apart from accents are then
// ordered by their accents, and texts differing only in case compare equal (0). Negative, 0 or
// positive.
int PartsListCompareText(std::string_view a, std::string_view b);

// What the files say besides the rows: the project's file name and the creation date and time,
// already formatted for the user (short date, long time).
struct TRRPartsListHeading {
  std::string FileName;
  std::string Created;
};

enum class TRRPartsListFormat { Html, Csv };

// Writes the list in its shown order: UTF-8 with a byte-order mark (so that browsers and
// spreadsheets read umlauts right without a declared charset), lines ending in CR LF. The web page
// escapes &, <, > and " in every text, so names cannot become markup; the separated-values file
// encloses in double quotes (doubling inner ones) every field that holds ';', '"', CR or LF, so
// that such a name stays one field.
void WritePartsList(TKXStream& stream, TRRPartsListFormat format, const TRRPartsList& list,
                    const TRRPartsListHeading& heading);
// Writes to path through a temporary file, so a failed save leaves an existing file untouched.
// Raises the stream errors (EFCreateError, EWriteError).
void SavePartsList(const std::string& path, TRRPartsListFormat format, const TRRPartsList& list,
                   const TRRPartsListHeading& heading);
