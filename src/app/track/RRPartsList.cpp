// The parts list: counting the pieces of a scene, sorting the rows, writing the two file forms.
#include "track/RRPartsList.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "KXNode.h"
#include "KXStream.h"
#include "shared/RRConst.h"
#include "track/RRTrack.h"

namespace {

// Next code point of UTF-8 text; a byte that does not start a valid sequence stands for itself,
// moved out of the range of real characters so that it stays distinct.
char32_t NextCodePoint(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
  }
  bool valid = length > 0 && at + length <= text.size();
  for (int i = 1; valid && i < length; ++i) {
    const unsigned char next = byte(at + i);
    valid = (next & 0xC0) == 0x80;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters either.
  if (valid) {
    static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = cp >= Smallest[length] && (cp < 0xD800 || cp > 0xDFFF) && cp <= 0x10FFFF;
  }
  if (!valid) {
    ++at;
    return 0x110000 + lead;
  }
  at += length;
  return cp;
}

// Lower case for ASCII and Latin-1, the letters of the names and descriptions we meet.
char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  return cp;
}

// Dictionary letters of the lower-case Latin-1 letters U+00DF..U+00FF ("" keeps the character).
constexpr std::string_view BaseLetters[] = {
    "ss", "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i",  "i", "i",
    "d",  "n", "o", "o", "o", "o", "o", "",   "o", "u", "u", "u", "u", "y", "th", "y"};

struct TSortKey {
  std::u32string Primary;    // case and accents ignored
  std::u32string Secondary;  // case ignored
};

TSortKey SortKey(std::string_view text) {
  TSortKey key;
  for (size_t at = 0; at < text.size();) {
    const char32_t cp = FoldCase(NextCodePoint(text, at));
    key.Secondary.push_back(cp);
    const std::string_view base = cp >= 0xDF && cp <= 0xFF ? BaseLetters[cp - 0xDF] : "";
    if (base.empty())
      key.Primary.push_back(cp);
    else
      for (char c : base) key.Primary.push_back(static_cast<char32_t>(c));
  }
  return key;
}

int CompareKeys(const TSortKey& a, const TSortKey& b) {
  if (const int c = a.Primary.compare(b.Primary); c != 0) return c;
  return a.Secondary.compare(b.Secondary);
}

void Append(std::string& out, std::string_view text) {
  out.append(text);
}

void AppendLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append("\r\n");
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(";\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Tells browsers and spreadsheets that the text is UTF-8; nothing else in the files does.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::string HtmlText(const TRRPartsList& list, const TRRPartsListHeading& heading) {
  const std::string title = EscapeHtml(RRPartsList::Title());
  std::string out(ByteOrderMark);
  AppendLine(out, "<html>");
  AppendLine(out, "<head><title>" + title + "</title></head>");
  AppendLine(out, "<body>");
  AppendLine(out, "<h1>" + title + "</h1>");
  AppendLine(out, "<p>" + EscapeHtml(heading.FileName) + "<br>");
  Append(out, RRPartsList::CreatedPrefix);
  AppendLine(out, EscapeHtml(heading.Created) + ".</p>");
  if (list.Empty()) {
    Append(out, "<p><b>");
    Append(out, RRPartsList::NoTracks);
    AppendLine(out, "</b></p>");
  } else {
    AppendLine(out, "<table>");
    AppendLine(out, "<tr>");
    for (std::string_view caption : PartsListCaptions)
      AppendLine(out, "<th>" + EscapeHtml(caption) + "</th>");
    AppendLine(out, "</tr>");
    for (const TRRPartsListRow& row : list.Rows()) {
      AppendLine(out, "<tr>");
      for (int32_t c = 0; c < PartsListColumnCount; ++c)
        AppendLine(out, "<td>" + EscapeHtml(row.Cell(TRRPartsListColumn(c))) + "</td>");
      AppendLine(out, "</tr>");
    }
    AppendLine(out, "</table>");
  }
  AppendLine(out, "</body>");
  AppendLine(out, "</html>");
  return out;
}

std::string CsvText(const TRRPartsList& list, const TRRPartsListHeading& heading) {
  std::string out(ByteOrderMark);
  AppendLine(out, CsvField(RRPartsList::Title()));
  AppendLine(out, CsvField(heading.FileName));
  AppendLine(out, CsvField(std::string(RRPartsList::CreatedPrefix) + heading.Created));
  AppendLine(out, "");
  const auto appendRecord = [&out](const auto& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ';';
      out += CsvField(fields[i]);
    }
    out += "\r\n";
  };
  appendRecord(PartsListCaptions);
  for (const TRRPartsListRow& row : list.Rows()) {
    std::array<std::string, PartsListColumnCount> cells;
    for (int32_t c = 0; c < PartsListColumnCount; ++c) cells[c] = row.Cell(TRRPartsListColumn(c));
    appendRecord(cells);
  }
  return out;
}

}  // namespace

std::string RRPartsList::Title() {
  return std::string("Stückliste - ") + RRConst::ProductName;
}

std::string TRRPartsListRow::Cell(TRRPartsListColumn column) const {
  switch (column) {
    case TRRPartsListColumn::TrackSystem:
      return TrackSystem;
    case TRRPartsListColumn::Name:
      return Name;
    case TRRPartsListColumn::Count:
      return std::to_string(Count);
    case TRRPartsListColumn::Description:
      return Description;
  }
  return {};
}

void TRRPartsList::Build(const TKXNode& root) {
  FRows.clear();
  std::unordered_map<std::string, size_t> rowOfName;
  // Pre-order without recursion: children are pushed last to first so they pop in order.
  std::vector<const TKXNode*> pending;
  for (int32_t i = root.ChildCount() - 1; i >= 0; --i) pending.push_back(root.Child(i));
  while (!pending.empty()) {
    const TKXNode* node = pending.back();
    pending.pop_back();
    for (int32_t i = node->ChildCount() - 1; i >= 0; --i) pending.push_back(node->Child(i));
    const auto* piece = dynamic_cast<const TRRTrack*>(node);
    if (!piece) continue;
    // The piece's own fields rather than a description of it: descriptions hold Windows-1252, which
    // would turn a renamed piece's other characters into '?' and split or merge rows wrongly.
    const auto [it, added] = rowOfName.try_emplace(piece->Name, FRows.size());
    if (added)
      FRows.push_back({piece->TrackSystem, piece->Name, 1, piece->DescriptionText});
    else
      ++FRows[it->second].Count;
  }
}

void TRRPartsList::ClickColumn(TRRPartsListColumn column) {
  FPreviousSortColumn = FSortColumn;
  FAscending = column == FSortColumn ? !FAscending : true;
  FSortColumn = column;
  Sort();
}

void TRRPartsList::SortForShowing() {
  ClickColumn(TRRPartsListColumn::Count);
  ClickColumn(TRRPartsListColumn::Count);
}

void TRRPartsList::Sort() {
  // Keys once per row rather than once per comparison.
  std::vector<TSortKey> keys;
  if (FSortColumn != TRRPartsListColumn::Count)
    for (const TRRPartsListRow& row : FRows) keys.push_back(SortKey(row.Cell(FSortColumn)));
  const auto less = [&](size_t a, size_t b) {
    if (FSortColumn == TRRPartsListColumn::Count) return FRows[a].Count < FRows[b].Count;
    return CompareKeys(keys[a], keys[b]) < 0;
  };
  std::vector<size_t> order(FRows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Stable, so rows that compare equal keep the order they had, in both directions.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return FAscending ? less(a, b) : less(b, a); });
  std::vector<TRRPartsListRow> sorted;
  sorted.reserve(FRows.size());
  for (size_t i : order) sorted.push_back(std::move(FRows[i]));
  FRows = std::move(sorted);
}

int PartsListCompareText(std::string_view a, std::string_view b) {
  return CompareKeys(SortKey(a), SortKey(b));
}

void WritePartsList(TKXStream& stream, TRRPartsListFormat format, const TRRPartsList& list,
                    const TRRPartsListHeading& heading) {
  const std::string text =
      format == TRRPartsListFormat::Html ? HtmlText(list, heading) : CsvText(list, heading);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void SavePartsList(const std::string& path, TRRPartsListFormat format, const TRRPartsList& list,
                   const TRRPartsListHeading& heading) {
  TKXSaveFileStream stream(path);
  WritePartsList(stream, format, list, heading);
  stream.Commit();
}
