// The settings store: typed values, missing and malformed values, file round trips.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "KXConfiguration.h"
#include "KXException.h"
#include "KXStream.h"
#include "PackageFixture.h"

namespace {

// The tests load XML text from a memory stream or build a store by writing to it, then read it
// back through nodes. GetNode takes a parent node, or null for the top level, and creates the
// element if it is absent, so a path is walked one name at a time from the root. Values are kept
// as text in the tree, and the typed getters parse that text on reading and return the caller's
// default when it does not fit.
TKXConfiguration Parse(const std::string& xml) {
  TKXConfiguration configuration;
  TKXMemoryStream stream(Bytes(xml));
  configuration.Load(stream);
  return configuration;
}

std::string SaveText(const TKXConfiguration& configuration) {
  TKXMemoryStream stream;
  configuration.Save(stream);
  return std::string(stream.Data().begin(), stream.Data().end());
}

// A decimal comma for C++ streams, as a German user's locale would give.
struct TCommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(KXConfiguration, ReadsTypedValuesAndFallsBackToDefaults) {
  TKXConfiguration configuration = Parse(
      "<Application><GeneralSettings>"
      "<Zahl>42</Zahl><Negativ>-7</Negativ><Wahr>true</Wahr><Eins>1</Eins>"
      "<Komma>2,5</Komma><Punkt>2.5</Punkt><Exponent>1e-3</Exponent><Leer></Leer><Kurz/>"
      "<Text>Märklin H0</Text><Riesig>99999999999</Riesig><Raum> 5</Raum>"
      "</GeneralSettings></Application>");
  IKXConfigNodeRef section =
      configuration.GetNode(configuration.GetNode(nullptr, "Application"), "GeneralSettings");

  // The defaults 11 and 0.25 differ from the stored numbers, so a fallback cannot pass for a
  // parsed value. Riesig does not fit 32 bits: GetInteger gives 11 instead of a cut-off number,
  // while GetFloat still reads it. The leading blank in Raum rules out both number types.
  struct {
    const char* Name;
    bool IsInteger, IsFloat, Exists;
    int32_t Integer;  // default 11
    double Float;     // default 0.25
  } cases[] = {
      {"Zahl", true, true, true, 42, 42.0},
      {"Negativ", true, true, true, -7, -7.0},
      {"Wahr", false, false, true, 11, 0.25},
      {"Komma", false, false, true, 11, 0.25},
      {"Punkt", false, true, true, 11, 2.5},
      {"Exponent", false, true, true, 11, 0.001},
      {"Leer", false, false, false, 11, 0.25},
      {"Kurz", false, false, false, 11, 0.25},
      {"Riesig", false, true, true, 11, 99999999999.0},
      {"Raum", false, false, true, 11, 0.25},
      {"Fehlt", false, false, false, 11, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(section->IsInteger(c.Name), c.IsInteger);
    // A boolean is stored as an integer, so both checks must agree for every row.
    EXPECT_EQ(section->IsBoolean(c.Name), c.IsInteger);
    EXPECT_EQ(section->IsFloat(c.Name), c.IsFloat);
    // An element without content counts as missing, whether written as a pair of tags or as one;
    // text of the wrong type still exists.
    EXPECT_EQ(section->Exists(c.Name), c.Exists);
    EXPECT_EQ(section->GetInteger(c.Name, 11), c.Integer);
    EXPECT_DOUBLE_EQ(section->GetFloat(c.Name, 0.25), c.Float);
  }
  EXPECT_TRUE(section->GetBoolean("Eins", false));
  EXPECT_TRUE(section->GetBoolean("Wahr", true));  // "true" is not an integer
  EXPECT_FALSE(section->GetBoolean("Wahr", false));
  EXPECT_EQ(section->GetString("Text", "x"), "Märklin H0");
  EXPECT_EQ(section->GetString("Leer", "vorgabe"), "vorgabe");
  EXPECT_EQ(section->GetString("Fehlt", "vorgabe"), "vorgabe");
}

TEST(KXConfiguration, WritesReuseElementsInFirstWrittenOrder) {
  TKXConfiguration configuration = Parse("<Application><Sound><Leer/></Sound></Application>");
  IKXConfigNodeRef application = configuration.GetNode(nullptr, "Application");
  // Asking twice for the same name must give the same element, not a second sibling.
  EXPECT_EQ(configuration.GetNode(nullptr, "Application")->GetXMLNode(), application->GetXMLNode());
  IKXConfigNodeRef sound = configuration.GetNode(application, "Sound");
  sound->SetInteger("Leer", 3);  // fills the empty element instead of adding a second
  sound->SetBoolean("An", true);
  sound->SetFloat("Lautstaerke", 62.5);
  sound->SetString("Geraet", "Standard <Ausgabe> & mehr");
  // Overwriting keeps the element's place, so Leer stays first in the order checked below.
  sound->SetInteger("Leer", 4);
  EXPECT_EQ(sound->GetInteger("Leer", 0), 4);
  EXPECT_EQ(std::distance(sound->GetXMLNode().children("Leer").begin(),
                          sound->GetXMLNode().children("Leer").end()),
            1);

  std::vector<std::string> order;
  for (pugi::xml_node child : sound->GetXMLNode().children()) order.push_back(child.name());
  EXPECT_EQ(order, (std::vector<std::string>{"Leer", "An", "Lautstaerke", "Geraet"}));

  // The round trip shows that markup characters in a string are escaped on saving and restored on
  // loading.
  TKXConfiguration reread = Parse(SaveText(configuration));
  IKXConfigNodeRef again = reread.GetNode(reread.GetNode(nullptr, "Application"), "Sound");
  EXPECT_EQ(again->GetString("An", ""), "1");
  EXPECT_EQ(again->GetString("Lautstaerke", ""), "62.5");
  EXPECT_EQ(again->GetString("Geraet", ""), "Standard <Ausgabe> & mehr");
  EXPECT_EQ(again->GetInteger("Leer", 0), 4);
}

TEST(KXConfiguration, NumbersUseAPointWhateverTheLocale) {
  // The locale object owns the new facet and deletes it, so there is no delete here.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  // The C locale is separate from the C++ one and steers functions such as strtod. Where de_DE is
  // not installed, setlocale returns null and the test runs with the C++ locale alone.
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  TKXConfiguration configuration;
  IKXConfigNodeRef node = configuration.GetNode(nullptr, "Application");
  node->SetFloat("Faktor", 0.39370081);
  node->SetFloat("Gross", 1.5e20);
  node->SetString("Komma", "2,5");
  node->SetString("Punkt", "2.5");
  EXPECT_EQ(node->GetString("Faktor", ""), "0.39370081");
  EXPECT_DOUBLE_EQ(node->GetFloat("Gross", 0), 1.5e20);
  EXPECT_DOUBLE_EQ(node->GetFloat("Punkt", 0), 2.5);
  // Even with a decimal comma in force, "2,5" is no number and yields the default 7.
  EXPECT_DOUBLE_EQ(node->GetFloat("Komma", 7), 7);
  // Both locales are process-wide and would leak into later tests. The checks above are EXPECT,
  // which carries on after a failure; a failing ASSERT would return before this point.
  if (german) std::setlocale(LC_NUMERIC, "C");
  std::locale::global(previous);
}

TEST(KXConfiguration, AFailedLoadLeavesAnEmptyStoreAndKeepsOldNodesValid) {
  TKXConfiguration configuration = Parse("<Application><A>1</A></Application>");
  IKXConfigNodeRef old = configuration.GetNode(nullptr, "Application");
  // The same store is loaded each time, so from the second text on a failure must also leave an
  // already empty store empty.
  for (const char* broken : {"<Application><A>1</Application>", "", "<<>>", "<a></b>"}) {
    SCOPED_TRACE(broken);
    TKXMemoryStream stream(Bytes(broken));
    try {
      configuration.Load(stream);
      ADD_FAILURE() << "no exception";
    } catch (const EKXException& error) {
      EXPECT_STRNE(error.what(), "");
    }
    EXPECT_FALSE(configuration.Document().first_child());
  }
  // A node handed out before the load still reads its own tree.
  EXPECT_EQ(old->GetInteger("A", 0), 1);
  // Creating B under the old node adds it to the old tree, not to the store's current document.
  EXPECT_EQ(configuration.GetNode(old, "B")->GetXMLNode().parent(), old->GetXMLNode());
  // The current document is empty, so GetNode makes a new Application without A, and the default 0
  // comes back.
  EXPECT_EQ(configuration.GetNode(nullptr, "Application")->GetInteger("A", 0), 0);
}

TEST(KXConfiguration, WhitespaceBetweenElementsIsDropped) {
  TKXConfiguration configuration = Parse(
      "<?xml version=\"1.0\"?>\n<Application>\n  <Render>\n    <Breite>800</Breite>\n"
      "    <Leer>   </Leer>\n  </Render>\n</Application>\n");
  IKXConfigNodeRef render =
      configuration.GetNode(configuration.GetNode(nullptr, "Application"), "Render");
  EXPECT_EQ(render->GetInteger("Breite", 0), 800);
  // Text made only of blanks is dropped too, which leaves the element empty and therefore missing.
  EXPECT_FALSE(render->Exists("Leer"));
  // A kept line break would be the first child, as a text node with an empty name.
  EXPECT_EQ(render->GetXMLNode().first_child().name(), std::string("Breite"));
}
