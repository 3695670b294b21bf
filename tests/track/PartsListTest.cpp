// Parts list: counting through groups, header-click sorting, exact file texts, unsafe names.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "TrackFixture.h"
#include "core/RREntityGroup.h"
#include "track/RRPartsList.h"

namespace N = RREntityClassName;
namespace fs = std::filesystem;
using Col = TRRPartsListColumn;

namespace {

// The expected texts are written with "\n"; the files end every line in CR LF.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The input must hold bare line feeds: "a\nb" becomes "a\r\nb", while a text that already had
    // "\r\n" would come out as "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The UTF-8 byte order mark. Both formats are expected to start with it, so it goes in front of
// every whole-file comparison.
const std::string Bom = "\xEF\xBB\xBF";

// Writes the list into memory and returns the raw bytes, so that comparisons also cover the byte
// order mark and the line ends.
std::string Written(TRRPartsListFormat format, const TRRPartsList& list,
                    const TRRPartsListHeading& heading) {
  TKXMemoryStream stream;
  WritePartsList(stream, format, list, heading);
  return std::string(stream.Data().begin(), stream.Data().end());
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the CR LF pairs as stored. A file that cannot be opened reads as an empty
  // string, which then fails the comparison with the expected text.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path and the creation time are passed in as finished texts, so the output does not depend on
// the clock or on where the test runs.
const TRRPartsListHeading Heading{"/home/anna/Anlagen/Bahnhof.trp", "01.02.25 13:45:07"};

class PartsListTest : public TrackFixture {
 protected:
  // A piece as the catalog would describe it, made under parent.
  TRRTrack* Piece(TKXNode* parent, std::string_view cls, const std::string& name,
                  const std::string& system = "C-Gleis", const std::string& text = "") {
    // One straight route is enough, as nothing in the list depends on the shape. The description
    // must already carry a TrackSystem property, because the result of Find is used unchecked;
    // Name and Description are added here.
    auto d = DescribeTrack(cls, {{10}});
    d->Find<TRREntityStringProperty>("TrackSystem")->SetValue(system);
    d->Add<TRREntityStringProperty>("Name", name);
    d->Add<TRREntityStringProperty>("Description", text);
    return dynamic_cast<TRRTrack*>(
        d->EntityClass()->Construct(parent, Manager->NextID(), Manager.get(), d.get()));
  }
  TRRStaticGroup* Group(TKXNode* parent) {
    return new TRRStaticGroup(parent, Manager->NextID(), Manager.get(), nullptr);
  }
  // Returns the rows in the order in which they were found. A test that needs the displayed order
  // has to sort the list itself.
  TRRPartsList Built() {
    TRRPartsList list;
    list.Build(*Root);
    return list;
  }
  static std::vector<std::string> Names(const TRRPartsList& list) {
    std::vector<std::string> names;
    for (const auto& row : list.Rows()) names.push_back(row.Name);
    return names;
  }
};

TEST_F(PartsListTest, CountsPiecesByExactNameDepthFirstThroughGroups) {
  // The first piece of a name fixes the track system and description of its row; later pieces of
  // that name only raise the count.
  Piece(Root, N::LinearTrack, "G231", "C-Gleis", "Gerades Gleis 188,3 mm");
  // A node that is not a piece does not count, whatever its name; pieces below it do.
  auto* decoration = new TKXSceneNode("G231", Root);
  Piece(decoration, N::FlexibleTrack, "");
  TRRStaticGroup* outer = Group(Root);
  // Same name, other track system: counted in the first piece's row.
  Piece(outer, N::LinearTrack, "G231", "K-Gleis", "anderes Gleis");
  // The inner group is entered before its next sibling is looked at, so the row for R1 comes
  // before the one for Prellbock. The later R1 with the texts "X" and "Y" raises this row to 2 and
  // leaves its texts alone.
  Piece(Group(outer), N::CurveTrack, "R1", "C-Gleis", "Bogen R1 30°");
  Piece(outer, N::StopTrack, "Prellbock", "C-Gleis", "Prellbock");
  // After the group: found after everything inside it.
  Piece(Root, N::TurntableTrack, "Drehscheibe", "Märklin", "");
  // Counting tells upper from lower case, unlike sorting, so "g231" gets a row of its own.
  Piece(Root, N::SwitchTrack, "g231", "C-Gleis", "Weiche?");
  Piece(Root, N::FlexibleTrack, "");
  Piece(Root, N::CurveTrack, "R1", "X", "Y");
  // Renamed after placing, to a name the stored files could not even hold.
  Piece(Root, N::LinearTrack, "G231", "C-Gleis", "Gerades Gleis 188,3 mm")->Name = "G231 → alt";

  struct Row {
    const char* System;
    const char* Name;
    int32_t Count;
    const char* Description;
  };
  // Rows stand in the order of their first piece. G231 reaches 2 through the piece under the root
  // and the one in the outer group; the renamed piece no longer adds to it. The two unnamed
  // flexible pieces share the row with the empty name.
  const Row expected[] = {
      {"C-Gleis", "G231", 2, "Gerades Gleis 188,3 mm"},
      {"C-Gleis", "", 2, ""},
      {"C-Gleis", "R1", 2, "Bogen R1 30°"},
      {"C-Gleis", "Prellbock", 1, "Prellbock"},
      {"Märklin", "Drehscheibe", 1, ""},
      {"C-Gleis", "g231", 1, "Weiche?"},
      {"C-Gleis", "G231 → alt", 1, "Gerades Gleis 188,3 mm"},
  };
  TRRPartsList list = Built();
  // Has to stop the test on a mismatch, since the loop below indexes the rows by the expected
  // count.
  ASSERT_EQ(list.Rows().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TRRPartsListRow& row = list.Rows()[i];
    EXPECT_EQ(row.TrackSystem, expected[i].System) << i;
    EXPECT_EQ(row.Name, expected[i].Name) << i;
    EXPECT_EQ(row.Count, expected[i].Count) << i;
    EXPECT_EQ(row.Description, expected[i].Description) << i;
  }
  EXPECT_EQ(list.Rows()[0].Cell(Col::Count), "2");
  EXPECT_EQ(list.Rows()[2].Cell(Col::Description), "Bogen R1 30°");

  // Building again starts over rather than adding to the counts.
  list.Build(*Root);
  EXPECT_EQ(list.Rows().size(), std::size(expected));
  EXPECT_EQ(list.Rows()[0].Count, 2);
}

TEST_F(PartsListTest, WritesTheWebPageAndTheSeparatedValuesExactly) {
  Piece(Root, N::LinearTrack, "G231", "C-Gleis", "Gerades Gleis 188,3 mm");
  TRRStaticGroup* group = Group(Root);
  Piece(group, N::StopTrack, "Prellbock", "C-Gleis", "");
  Piece(group, N::CurveTrack, "R1", "C-Gleis", "Bogen R1 30°");
  Piece(Group(group), N::LinearTrack, "G231", "C-Gleis", "Gerades Gleis 188,3 mm");
  Piece(Root, N::CurveTrack, "R1", "C-Gleis", "Bogen R1 30°");
  TRRPartsList list = Built();
  // The counts now fall from row to row: G231 and R1 with 2 each, in found order, then Prellbock
  // with 1, although Prellbock was found before R1.
  list.SortForShowing();

  EXPECT_EQ(Written(TRRPartsListFormat::Html, list, Heading), Bom + Crlf(R"(<html>
<head><title>Stückliste - 3D-Trassimo 10.0</title></head>
<body>
<h1>Stückliste - 3D-Trassimo 10.0</h1>
<p>/home/anna/Anlagen/Bahnhof.trp<br>
Erstellt am 01.02.25 13:45:07.</p>
<table>
<tr>
<th>Gleissystem</th>
<th>Name</th>
<th>Anzahl</th>
<th>Beschreibung</th>
</tr>
<tr>
<td>C-Gleis</td>
<td>G231</td>
<td>2</td>
<td>Gerades Gleis 188,3 mm</td>
</tr>
<tr>
<td>C-Gleis</td>
<td>R1</td>
<td>2</td>
<td>Bogen R1 30°</td>
</tr>
<tr>
<td>C-Gleis</td>
<td>Prellbock</td>
<td>1</td>
<td></td>
</tr>
</table>
</body>
</html>
)"));

  // The separator is a semicolon, so the comma in "188,3 mm" needs no quotes. An empty description
  // still leaves its field, which is why the Prellbock record ends in ";".
  EXPECT_EQ(Written(TRRPartsListFormat::Csv, list, Heading),
            Bom + Crlf(R"(Stückliste - 3D-Trassimo 10.0
/home/anna/Anlagen/Bahnhof.trp
Erstellt am 01.02.25 13:45:07

Gleissystem;Name;Anzahl;Beschreibung
C-Gleis;G231;2;Gerades Gleis 188,3 mm
C-Gleis;R1;2;Bogen R1 30°
C-Gleis;Prellbock;1;
)"));

  // The files follow the order currently shown.
  list.ClickColumn(Col::Name);
  EXPECT_EQ(Written(TRRPartsListFormat::Csv, list, Heading),
            Bom + Crlf(R"(Stückliste - 3D-Trassimo 10.0
/home/anna/Anlagen/Bahnhof.trp
Erstellt am 01.02.25 13:45:07

Gleissystem;Name;Anzahl;Beschreibung
C-Gleis;G231;2;Gerades Gleis 188,3 mm
C-Gleis;Prellbock;1;
C-Gleis;R1;2;Bogen R1 30°
)"));
}

TEST_F(PartsListTest, LayoutWithoutPiecesSaysSoAndEndsAfterTheCaptions) {
  // Nothing but an empty group and a plain node named like a piece.
  Group(Root);
  new TKXSceneNode("G231", Root);
  TRRPartsList list = Built();
  list.SortForShowing();
  EXPECT_TRUE(list.Empty());
  // An empty path keeps its place in both formats: a bare <br> in the web page and an empty line
  // in the separated values.
  const TRRPartsListHeading unsaved{"", "01.02.25 13:45:07"};

  // Without rows the web page replaces the whole table, captions included, with a sentence. The
  // separated values keep the caption line and add no sentence.
  EXPECT_EQ(Written(TRRPartsListFormat::Html, list, unsaved), Bom + Crlf(R"(<html>
<head><title>Stückliste - 3D-Trassimo 10.0</title></head>
<body>
<h1>Stückliste - 3D-Trassimo 10.0</h1>
<p><br>
Erstellt am 01.02.25 13:45:07.</p>
<p><b>Keine Gleise vorhanden.</b></p>
</body>
</html>
)"));
  EXPECT_EQ(Written(TRRPartsListFormat::Csv, list, unsaved),
            Bom + Crlf(R"(Stückliste - 3D-Trassimo 10.0

Erstellt am 01.02.25 13:45:07

Gleissystem;Name;Anzahl;Beschreibung
)"));
}

TEST_F(PartsListTest, UnsafeNamesStayTextInTheWebPageAndOneFieldInTheSeparatedValues) {
  struct Case {
    const char* Name;
    const char* HtmlCell;
    const char* CsvField;
  };
  // In the web page <, >, & and the double quote are replaced, while apostrophes, umlauts and line
  // breaks pass through. A separated field is quoted only if it holds a semicolon, a double quote
  // or a line break, and inner quotes are doubled: Zoll 5" lang becomes "Zoll 5"" lang". The name
  // "&lt;" is quoted for its semicolon, and its & is escaped so that a browser shows the name as
  // typed.
  const Case cases[] = {
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;",
       "\"<script>alert(\"\"x\"\")</script>\""},
      {"Tom & Jerry", "Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;", "&amp;lt;", "\"&lt;\""},
      {"A;B", "A;B", "\"A;B\""},
      {"Zoll 5\" lang", "Zoll 5&quot; lang", "\"Zoll 5\"\" lang\""},
      {"Zeile 1\r\nZeile 2", "Zeile 1\r\nZeile 2", "\"Zeile 1\r\nZeile 2\""},
      {"„Süd“ 15° 'x'", "„Süd“ 15° 'x'", "„Süd“ 15° 'x'"},
  };
  for (const Case& c : cases) {
    TRRPartsList list;
    // A layout node per case keeps pieces of earlier cases out of the count, so each list has
    // exactly one row.
    auto* layout = new TKXSceneNode("Layout", Root);
    Piece(layout, N::LinearTrack, c.Name, "C-Gleis", "D");
    list.Build(*layout);
    // The list is written only after its layout is gone, so the rows must hold their own texts and
    // not refer back to the node.
    delete layout;

    const std::string html = Written(TRRPartsListFormat::Html, list, Heading);
    EXPECT_NE(
        html.find(std::string("<td>C-Gleis</td>\r\n<td>") + c.HtmlCell + "</td>\r\n<td>1</td>"),
        std::string::npos)
        << c.Name;
    EXPECT_EQ(html.find("<script"), std::string::npos) << c.Name;
    const std::string csv = Written(TRRPartsListFormat::Csv, list, Heading);
    const std::string record = std::string("C-Gleis;") + c.CsvField + ";1;D\r\n";
    // The sizes are unsigned: with a csv shorter than the record, the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(csv.size(), record.size());
    EXPECT_EQ(csv.substr(csv.size() - record.size()), record) << c.Name;
  }

  // The heading's texts are treated the same way.
  const TRRPartsList empty;
  const TRRPartsListHeading odd{"/tmp/<b>&Co;\"x\".trp", "1.2.25 <i>"};
  const std::string html = Written(TRRPartsListFormat::Html, empty, odd);
  EXPECT_NE(html.find("<p>/tmp/&lt;b&gt;&amp;Co;&quot;x&quot;.trp<br>\r\nErstellt am 1.2.25 "
                      "&lt;i&gt;.</p>\r\n"),
            std::string::npos);
  // The path is quoted because it holds a semicolon and double quotes. The line with the time has
  // neither, so its <i> stays as it is.
  EXPECT_EQ(Written(TRRPartsListFormat::Csv, empty, odd),
            Bom + Crlf("Stückliste - 3D-Trassimo 10.0\n\"/tmp/<b>&Co;\"\"x\"\".trp\"\n"
                       "Erstellt am 1.2.25 <i>\n\nGleissystem;Name;Anzahl;Beschreibung\n"));
}

TEST_F(PartsListTest, HeaderClicksSortAndToggle) {
  // Found order: b, A (10 pieces), ä (9 pieces), a.
  Piece(Root, N::LinearTrack, "b", "K-Gleis", "Übergang");
  // Ten against nine pieces tells numeric order from text order, as the text "10" would sort
  // before "9".
  for (int i = 0; i < 10; ++i) Piece(Root, N::LinearTrack, "A", "c-Gleis", "zweig");
  for (int i = 0; i < 9; ++i) Piece(Root, N::LinearTrack, "ä", "C-Gleis", "Bogen");
  Piece(Root, N::LinearTrack, "a", "K-Gleis", "Äste");

  struct Case {
    const char* Name;
    std::vector<Col> Clicks;
    std::vector<std::string> Order;
    Col Column, Previous;
    bool Ascending;
  };
  // Each sort is stable, and descending order reverses the comparison, not the rows: after two
  // clicks on the name, the tied A and a still stand in found order. A click on another column
  // starts ascending again. In "back and forth" the name sort gives A, a, ä, b; the counts 10, 1,
  // 9, 1 then turn that into a, b, ä, A.
  const Case cases[] = {
      {"as found", {}, {"b", "A", "ä", "a"}, Col::TrackSystem, Col::TrackSystem, false},
      // Case ignored (A and a tie and keep their order); ä next to a, not after b.
      {"name", {Col::Name}, {"A", "a", "ä", "b"}, Col::Name, Col::TrackSystem, true},
      {"name twice", {Col::Name, Col::Name}, {"b", "ä", "A", "a"}, Col::Name, Col::Name, false},
      // Numbers, not texts: 9 before 10.
      {"count", {Col::Count}, {"b", "a", "ä", "A"}, Col::Count, Col::TrackSystem, true},
      {"count twice",
       {Col::Count, Col::Count},
       {"A", "ä", "b", "a"},
       Col::Count,
       Col::Count,
       false},
      // Ties in the track system keep the order of the previous sort by name.
      {"name then system",
       {Col::Name, Col::TrackSystem},
       {"A", "ä", "a", "b"},
       Col::TrackSystem,
       Col::Name,
       true},
      // The initial column sorts ascending on its first click too.
      {"system",
       {Col::TrackSystem},
       {"A", "ä", "b", "a"},
       Col::TrackSystem,
       Col::TrackSystem,
       true},
      // "Äste" with the a's and "Übergang" with the u's.
      {"description",
       {Col::Description},
       {"a", "ä", "b", "A"},
       Col::Description,
       Col::TrackSystem,
       true},
      {"back and forth",
       {Col::Count, Col::Name, Col::Count},
       {"a", "b", "ä", "A"},
       Col::Count,
       Col::Name,
       true},
  };
  for (const Case& c : cases) {
    // Every case needs a fresh list, because the rows and the sort state carry over from one click
    // to the next.
    TRRPartsList list = Built();
    for (Col column : c.Clicks) list.ClickColumn(column);
    EXPECT_EQ(Names(list), c.Order) << c.Name;
    EXPECT_EQ(list.SortColumn(), c.Column) << c.Name;
    EXPECT_EQ(list.PreviousSortColumn(), c.Previous) << c.Name;
    EXPECT_EQ(list.Ascending(), c.Ascending) << c.Name;
  }

  TRRPartsList shown = Built();
  shown.SortForShowing();
  // The same order as after two clicks on the count: 10, 9, then b and a with one piece each, in
  // found order.
  EXPECT_EQ(Names(shown), (std::vector<std::string>{"A", "ä", "b", "a"}));
  EXPECT_FALSE(shown.Ascending());
}

TEST(PartsListTextOrderTest, IgnoresCaseAndSortsUmlautsWithTheirLetters) {
  struct Case {
    const char* A;
    const char* B;
    int Sign;
  };
  // ß counts as ss, so "Straße" is compared with "Strasses" as a shorter text with the same
  // beginning. "R10" comes before "R2" because the character 1 is less than 2. A lone lead byte
  // \xC3 is not valid UTF-8 and sorts after the complete letter ä.
  const Case cases[] = {
      {"Weiche", "WEICHE", 0},
      {"Äpfel", "äpfel", 0},
      {"Apfel", "Äpfel", -1},   // same letters: the plain one first
      {"Äpfel", "Apfelz", -1},  // the letters decide before the accents
      {"Übergang", "Zunge", -1},
      {"Strasse", "Straße", -1},
      {"Straße", "Strasses", -1},
      {"R10", "R2", -1},  // no number order inside texts
      {"", "a", -1},
      {"G231", "G231 ", -1},
      {"\xFF", "\xFE", 1},  // bytes that are not UTF-8 stay distinct
      {"\xC3", "\xC3\xA4", 1},
  };
  // Only the sign of the comparison is fixed, not its size, so results are reduced to -1, 0 or 1.
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(PartsListCompareText(c.A, c.B)), c.Sign) << c.A << " / " << c.B;
    // Swapping the texts must flip the sign; sorting relies on this to get a consistent order.
    EXPECT_EQ(sign(PartsListCompareText(c.B, c.A)), -c.Sign) << c.B << " / " << c.A;
  }
}

TEST_F(PartsListTest, SavesWholeFilesAndReportsAFolderItCannotWriteTo) {
  Piece(Root, N::LinearTrack, "G231", "C-Gleis", "Gerades Gleis");
  TRRPartsList list = Built();
  // The process number keeps test runs going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("partslist-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "Stückliste.html";

  SavePartsList(file.string(), TRRPartsListFormat::Html, list, Heading);
  EXPECT_EQ(ReadFile(file), Written(TRRPartsListFormat::Html, list, Heading));
  // Saving over it replaces the whole file, also with the shorter form.
  SavePartsList(file.string(), TRRPartsListFormat::Csv, list, Heading);
  // The second text is shorter than the first, so a save that did not cut the file off would leave
  // the end of the web page behind.
  EXPECT_EQ(ReadFile(file), Written(TRRPartsListFormat::Csv, list, Heading));
  // Exactly one entry may remain, so saving must not leave a helper file beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // The folder "fehlt" was never created. Saving does not create it but reports the failure as an
  // EStreamError.
  EXPECT_THROW(
      SavePartsList((folder / "fehlt" / "x.csv").string(), TRRPartsListFormat::Csv, list, Heading),
      EStreamError);
  fs::remove_all(folder);
}

}  // namespace
