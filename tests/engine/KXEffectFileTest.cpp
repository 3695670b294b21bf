// Tests of the effect file reader, its generated GLSL programs and the shipped effects.
// Covers declarations in order, render states, includes, errors with their lines and the
// textures a pass samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "KXEffectFile.h"
#include "KXException.h"
#include "PackageFixture.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

// Feeds effect texts to the parser and checks the declarations, file and line numbers, error
// messages, GLSL source and sampled textures that come back. Most tests go through Parse or
// ErrorOf, which hand a text and a map of includes to ParseEffect under the name Test.fx; tests
// that look at the loader's requests or need the includes in place build a TIncludes themselves. A
// declaration's position is an index into the effect's Files plus a line counted from 1, and the
// same pair returns in the #line directives of generated programs. The shipped effects are read
// from the source folder through a loader that maps virtual paths to disk. The last test hands
// generated programs to glslangValidator and is skipped where that tool cannot be found.
const std::string kFileName = "Game:\\Effekte\\Test.fx";
// The smallest pass body that parses, on one line so that it does not move line numbers.
const std::string kPrograms =
    "VertexShader = glsl { void main() {} }; PixelShader = glsl { void main() {} };";

using TFiles = std::map<std::string, std::string>;

// Includes come from files, by the exact path the parser asks for; each request is logged.
struct TIncludes {
  // Keys are compared byte for byte, so an entry is found only when the parser asks for exactly
  // this spelling. That makes the map a check on how include paths are resolved: "Sub/Licht.fxh"
  // has to arrive as "Game:\Effekte\Sub\Licht.fxh".
  TFiles Files;
  std::vector<std::string> Requested;

  // The returned function holds a pointer to this object, so the object must stay alive and in
  // place until ParseEffect returns. The callers here keep it in a local variable for that reason.
  std::function<std::string(const std::string&)> Loader() {
    return [this](const std::string& path) {
      // Logged before the lookup, so a request that fails is recorded as well.
      Requested.push_back(path);
      const auto file = Files.find(path);
      if (file == Files.end()) throw EKXException("Datei fehlt");
      return file->second;
    };
  }
};

// With no files given, every include request raises "Datei fehlt". The request log is dropped with
// the local object, so a test that needs it must call ParseEffect itself.
TKXEffectFileDecl Parse(const std::string& text, TFiles files = {}) {
  TIncludes includes{std::move(files), {}};
  return ParseEffect(text, kFileName, includes.Loader());
}

// The message of the EKXException that parsing raises, "" when it parses.
std::string ErrorOf(const std::string& text, TFiles files = {}) {
  // Only EKXException counts as a parse error. An exception of another type passes through and
  // fails the test instead of being compared as a message.
  try {
    Parse(text, std::move(files));
  } catch (const EKXException& error) {
    return error.what();
  }
  return "";
}

// The result points into effect.Parameters, so it is valid only while that effect lives and its
// vector is unchanged; null means that no parameter has the name. Names are compared with their
// case.
const TKXEffectParameterDecl* FindParameter(const TKXEffectFileDecl& effect,
                                            const std::string& name) {
  for (const TKXEffectParameterDecl& parameter : effect.Parameters)
    if (parameter.Name == name) return &parameter;
  return nullptr;
}

std::vector<std::string> ParameterNames(const TKXEffectFileDecl& effect) {
  std::vector<std::string> names;
  for (const TKXEffectParameterDecl& parameter : effect.Parameters) names.push_back(parameter.Name);
  return names;
}

fs::path ContentFolder() {
  // The source folder the build names: __FILE__ is relative when ccache rewrites paths.
  return fs::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte";
}

// The shipped effects by their virtual paths, as the engine loads them.
TKXEffectFileDecl ParseShipped(const std::string& name) {
  // Strips the virtual folder and appends the rest to the content folder:
  // "Game:\Effekte\Common.fxh" becomes Common.fxh there. A path outside the folder raises, so a
  // shipped effect that includes something from elsewhere fails its test with that path in the
  // message.
  const auto load = [](const std::string& path) {
    const std::string prefix = "Game:\\Effekte\\";
    if (!path.starts_with(prefix)) throw EKXException("nicht unter Game:\\Effekte: " + path);
    const fs::path file = ContentFolder() / path.substr(prefix.size());
    if (!fs::exists(file)) throw EKXException("fehlt: " + file.string());
    const std::vector<uint8_t> bytes = ReadDisk(file);
    return std::string(bytes.begin(), bytes.end());
  };
  // ParseEffect takes the text of the top file, not its path, so that file is loaded here first.
  // The same loader then serves the includes.
  return ParseEffect(load("Game:\\Effekte\\" + name), "Game:\\Effekte\\" + name, load);
}

}  // namespace

TEST(KXEffectFile, ParametersKeepDeclarationOrderTypesArraysDefaultsAndLines) {
  const TKXEffectFileDecl effect = Parse(R"(// every kind of parameter
float4x4 WORLD;
bool UseFog = true;
int Mode = -3;
float Scale = 0.5f;
float2 Offsets[2] = { { 0.5, -1 }, { 1e20, +2 } };
float3 LIGHTPOSITION;
float4 DiffuseColor = { 1, 0.5, .25, 0 };
matrix Bones[3];
texture DiffuseMap;
/* a comment
   over lines */ texture2D NormalMap;
float4x4 Layout = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
bool Flags[2] = { false, true };
)");

  using T = TKXEffectValueType;
  // Default is a flat list of numbers whatever the nesting: two float2 elements give four values,
  // and booleans become 0 and 1. It stays empty without an initialiser. ArraySize 0 means no
  // array, as opposed to an array of one. The keywords matrix and texture2D end up as the types
  // Float4x4 and Texture.
  struct {
    const char* Name;
    TKXEffectValueType Type;
    int32_t ArraySize;
    std::vector<double> Default;
    int32_t Line;
  } expected[] = {
      {"WORLD", T::Float4x4, 0, {}, 2},
      {"UseFog", T::Bool, 0, {1}, 3},
      {"Mode", T::Int, 0, {-3}, 4},
      {"Scale", T::Float, 0, {0.5}, 5},
      {"Offsets", T::Float2, 2, {0.5, -1, 1e20, 2}, 6},
      {"LIGHTPOSITION", T::Float3, 0, {}, 7},
      {"DiffuseColor", T::Float4, 0, {1, 0.5, 0.25, 0}, 8},
      {"Bones", T::Float4x4, 3, {}, 9},
      {"DiffuseMap", T::Texture, 0, {}, 10},
      {"NormalMap", T::Texture, 0, {}, 12},
      {"Layout", T::Float4x4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 13},
      {"Flags", T::Bool, 2, {0, 1}, 14},
  };
  // Stops the test on a wrong count, because the loop below indexes both lists by the same i.
  ASSERT_EQ(effect.Parameters.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].Name);
    const TKXEffectParameterDecl& parameter = effect.Parameters[i];
    EXPECT_EQ(parameter.Name, expected[i].Name);
    EXPECT_EQ(parameter.Type, expected[i].Type);
    EXPECT_EQ(parameter.ArraySize, expected[i].ArraySize);
    EXPECT_EQ(parameter.Default, expected[i].Default);
    EXPECT_EQ(parameter.Line, expected[i].Line);
    // Index 0 is the top file, which takes the first place in Files.
    EXPECT_EQ(parameter.File, 0);
    EXPECT_TRUE(parameter.Annotations.empty());
  }
  EXPECT_EQ(effect.Files, std::vector<std::string>{kFileName});
}

TEST(KXEffectFile, AnnotationsOfParametersTechniquesAndPassesKeepTypeNameAndValue) {
  // The ">" in "<hell>" lies inside a string and must not close the annotation list. Color has its
  // annotations between the name and the default value, so both must be read from one declaration.
  const TKXEffectFileDecl effect = Parse(
      "texture DiffuseMap < string UIName = \"Game:\\Texturen\\Holz <hell>.png\"; int Order = -2;"
      " float Step = 0.25f; bool Hidden = false; >;\n"
      "float4 Color < string UIName = \"Farbe\"; > = { 1, 1, 1, 1 };\n"
      "technique T < string Kind = \"SHADOWMAPPING\"; > {\n"
      "  pass P < int Order = 7; > { " +
      kPrograms + " }\n}\n");

  using TList = std::vector<std::vector<std::string>>;
  const auto list = [](const std::vector<TKXEffectAnnotation>& annotations) {
    TList result;
    for (const TKXEffectAnnotation& a : annotations) result.push_back({a.Type, a.Name, a.Value});
    return result;
  };
  // Values keep the spelling of the source, without the quotes of strings: "0.25f" still has its
  // suffix and "-2" its sign. A reader of annotations has to convert them itself.
  EXPECT_EQ(list(effect.Parameters[0].Annotations),
            (TList{{"string", "UIName", "Game:\\Texturen\\Holz <hell>.png"},
                   {"int", "Order", "-2"},
                   {"float", "Step", "0.25f"},
                   {"bool", "Hidden", "false"}}));
  EXPECT_EQ(list(effect.Parameters[1].Annotations), (TList{{"string", "UIName", "Farbe"}}));
  EXPECT_EQ(effect.Parameters[1].Default, (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(list(effect.Techniques[0].Annotations), (TList{{"string", "Kind", "SHADOWMAPPING"}}));
  EXPECT_EQ(list(effect.Techniques[0].Passes[0].Annotations), (TList{{"int", "Order", "7"}}));
}

TEST(KXEffectFile, SpecialTechniquesAreMarkedByStringAnnotationValues) {
  const TKXEffectFileDecl effect = Parse(
      "technique Standard { pass { " + kPrograms + " } }\n" +
      "technique Schatten < string Art = \"SHADOWGENERATION\"; > { pass { " + kPrograms + " } }\n" +
      "technique Falsch < string Art = \"shadowmapping\"; int SHADOWMAPPING = 1; > { pass { " +
      kPrograms + " } }\n" + "technique Tiefe < string X = \"DepthOfField\"; > { pass { " +
      kPrograms + " } }\n" + "technique Karte < string Y = \"SHADOWMAPPING\"; > { pass { " +
      kPrograms + " } }\n" + "technique Schatten2 < string Z = \"SHADOWGENERATION\"; > { pass { " +
      kPrograms + " } }\n");

  ASSERT_EQ(effect.Techniques.size(), 6u);
  // The selectors stand for annotation values: 1 for SHADOWGENERATION, 2 for SHADOWMAPPING, 3 for
  // DepthOfField. SHADOWGENERATION marks the techniques at indices 1 and 5, hence 5. For 2, index
  // 2 is passed over, since its string is in lower case and its int merely has the right name,
  // which leaves index 4. The annotation's own name (Art, X, Y, Z) plays no part.
  EXPECT_EQ(FindSpecialTechnique(effect, 1), 5);  // the later mark wins
  EXPECT_EQ(FindSpecialTechnique(effect, 2), 4);  // values compare exactly, only strings count
  EXPECT_EQ(FindSpecialTechnique(effect, 3), 3);
  // Selectors outside 1 to 3 give -1, the same answer as an effect without a marked technique.
  EXPECT_EQ(FindSpecialTechnique(effect, 0), -1);
  EXPECT_EQ(FindSpecialTechnique(effect, 4), -1);
  EXPECT_EQ(FindSpecialTechnique(Parse("technique T { pass { " + kPrograms + " } }"), 1), -1);
}

TEST(KXEffectFile, PassesStartFromDefaultStatesAndTakeTheirOwn) {
  // State names are written as usual while the values vary in case (TRUE, srcalpha, False), so
  // values must match without regard to case. The pass Blend closes with "};", which must parse
  // like the plain "}" of its neighbours.
  const TKXEffectFileDecl effect = Parse(
      "technique Glas {\n"
      "  pass Deckend { " +
      kPrograms +
      " }\n"
      "  pass Blend {\n"
      "    AlphaBlendEnable = TRUE;\n"
      "    SrcBlend = srcalpha;\n"
      "    DestBlend = InvSrcAlpha;\n"
      "    ZEnable = false;\n"
      "    ZWriteEnable = False;\n"
      "    CullMode = None;\n    " +
      kPrograms +
      "\n  };\n"
      "  pass Danach { " +
      kPrograms + " }\n}\n");

  ASSERT_EQ(effect.Techniques.size(), 1u);
  const std::vector<TKXEffectPassDecl>& passes = effect.Techniques[0].Passes;
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_EQ(passes[1].Name, "Blend");
  EXPECT_EQ(passes[1].Line, 3);
  EXPECT_TRUE(passes[1].AlphaBlendEnable);
  EXPECT_EQ(passes[1].SrcBlend, ebSrcAlpha);
  EXPECT_EQ(passes[1].DestBlend, ebInvSrcAlpha);
  EXPECT_FALSE(passes[1].ZEnable);
  EXPECT_FALSE(passes[1].ZWriteEnable);
  EXPECT_EQ(passes[1].CullMode, ecNone);
  // A pass does not inherit the states of the pass before it.
  for (const size_t i : {0u, 2u}) {
    // Pass 0 shows the plain defaults. Pass 2 follows the pass that changed all six states, so a
    // state carried over from it would show here.
    SCOPED_TRACE(passes[i].Name);
    EXPECT_FALSE(passes[i].AlphaBlendEnable);
    EXPECT_EQ(passes[i].SrcBlend, ebOne);
    EXPECT_EQ(passes[i].DestBlend, ebZero);
    EXPECT_TRUE(passes[i].ZEnable);
    EXPECT_TRUE(passes[i].ZWriteEnable);
    EXPECT_EQ(passes[i].CullMode, ecCCW);
  }
}

TEST(KXEffectFile, BlendAndCullNamesGiveTheDirect3DNumbers) {
  // The numbers are written out instead of using the enum constants, so that a renumbered enum
  // fails the test. The spellings mix upper and lower case on purpose, as in the list of cull
  // modes below.
  const std::pair<const char*, int32_t> blends[] = {
      {"Zero", 1},      {"ONE", 2},          {"SrcColor", 3},  {"InvSrcColor", 4},
      {"SrcAlpha", 5},  {"invsrcalpha", 6},  {"DestAlpha", 7}, {"InvDestAlpha", 8},
      {"DestColor", 9}, {"INVDESTCOLOR", 10}};
  for (const auto& [name, number] : blends) {
    SCOPED_TRACE(name);
    const TKXEffectFileDecl effect = Parse("technique T { pass { SrcBlend = " + std::string(name) +
                                           "; DestBlend = " + name + "; " + kPrograms + " } }");
    EXPECT_EQ(effect.Techniques[0].Passes[0].SrcBlend, number);
    EXPECT_EQ(effect.Techniques[0].Passes[0].DestBlend, number);
  }
  const std::pair<const char*, int32_t> culls[] = {{"None", 1}, {"cw", 2}, {"CCW", 3}};
  for (const auto& [name, number] : culls) {
    SCOPED_TRACE(name);
    const TKXEffectFileDecl effect =
        Parse("technique T { pass { CullMode = " + std::string(name) + "; " + kPrograms + " } }");
    EXPECT_EQ(effect.Techniques[0].Passes[0].CullMode, number);
  }
}

TEST(KXEffectFile, GlslBlocksKeepTheirTextAndStartLineAndEndAtTheirOwnBrace) {
  const TKXEffectFileDecl effect = Parse(
      "float A;\n"
      "glsl { vec3 f() { return vec3(1.0); } // } a comment\n"
      "/* { */ }\n"
      "technique T { pass {\n"
      "  VertexShader = glsl {\n"
      "    void main() { if (true) { } }\n"
      "  };\n"
      "  PixelShader = glsl { void main() {} }; } }\n"
      "glsl {}\n");

  ASSERT_EQ(effect.SharedCode.size(), 2u);
  // The text is everything between the two outer braces, with its comments, spaces and line
  // breaks. Line numbers inside a block can be worked out only because nothing is trimmed.
  EXPECT_EQ(effect.SharedCode[0].Text, " vec3 f() { return vec3(1.0); } // } a comment\n/* { */ ");
  EXPECT_EQ(effect.SharedCode[0].Line, 2);
  // An empty block is kept as an entry of its own and not dropped.
  EXPECT_EQ(effect.SharedCode[1].Text, "");
  EXPECT_EQ(effect.SharedCode[1].Line, 9);
  const TKXEffectPassDecl& pass = effect.Techniques[0].Passes[0];
  EXPECT_EQ(pass.Name, "");
  EXPECT_EQ(pass.VertexProgram.Text, "\n    void main() { if (true) { } }\n  ");
  EXPECT_EQ(pass.VertexProgram.Line, 5);
  EXPECT_EQ(pass.PixelProgram.Text, " void main() {} ");
  EXPECT_EQ(pass.PixelProgram.Line, 8);
}

TEST(KXEffectFile, IncludesResolveAgainstTheIncludingFilesFolderAndStandInPlace) {
  TIncludes includes;
  // The paths cover several ways to name a file. "..\Common.fxh" counts from the folder Sub of the
  // including file, "Sub/Licht.fxh" uses a forward slash, and "Game:\Gemeinsam/./Farben.fxh" has
  // its own device and is taken as a full path once it is cleaned up.
  includes.Files = {
      {"Game:\\Effekte\\Sub\\Licht.fxh",
       "#include \"..\\Common.fxh\"\n"
       "float3 LIGHTPOSITION;\n"
       "glsl { float L; }\n"
       "#include \"Game:\\Gemeinsam/./Farben.fxh\"\n"},
      // Written on Windows: a UTF-8 mark at the start.
      {"Game:\\Effekte\\Common.fxh",
       "\xEF\xBB\xBF"
       "float4x4 WORLD;\nglsl { float C; }\n"},
      {"Game:\\Gemeinsam\\Farben.fxh", "\n\nfloat4 Farbe;\n"},
  };
  // The last include names a file already read, in other case. It has to be recognised as the same
  // file, or WORLD would be declared twice.
  const TKXEffectFileDecl effect = ParseEffect(
      "float A;\n"
      "#include \"Sub/Licht.fxh\"\n"
      "float B;\n"
      "technique T { pass { " +
          kPrograms + " } }\n#include \"COMMON.fxh\"\n",
      kFileName, includes.Loader());

  const std::vector<std::string> files = {kFileName, "Game:\\Effekte\\Sub\\Licht.fxh",
                                          "Game:\\Effekte\\Common.fxh",
                                          "Game:\\Gemeinsam\\Farben.fxh"};
  // Files get their index when they are first reached, depth first: Licht.fxh is 1, the Common.fxh
  // it includes is 2, and Farben.fxh, included at its end, is 3. A change of this order changes
  // the File of declarations and the numbers in #line directives.
  EXPECT_EQ(effect.Files, files);
  // Common.fxh, already read through Licht.fxh, is not read a second time.
  EXPECT_EQ(includes.Requested, std::vector<std::string>(files.begin() + 1, files.end()));

  struct {
    const char* Name;
    int32_t File, Line;
  } expected[] = {
      {"A", 0, 1}, {"WORLD", 2, 1}, {"LIGHTPOSITION", 1, 2}, {"Farbe", 3, 3}, {"B", 0, 3}};
  ASSERT_EQ(effect.Parameters.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(effect.Parameters[i].Name, expected[i].Name);
    EXPECT_EQ(effect.Parameters[i].File, expected[i].File);
    EXPECT_EQ(effect.Parameters[i].Line, expected[i].Line);
  }
  // Two blocks and not three: including Common.fxh again adds neither its parameter nor its code.
  // C comes before L because Licht.fxh includes Common.fxh before its own block.
  ASSERT_EQ(effect.SharedCode.size(), 2u);
  EXPECT_EQ(effect.SharedCode[0].Text, " float C; ");
  EXPECT_EQ(effect.SharedCode[0].File, 2);
  EXPECT_EQ(effect.SharedCode[1].Text, " float L; ");
  EXPECT_EQ(effect.SharedCode[1].File, 1);
  EXPECT_EQ(effect.SharedCode[1].Line, 3);
}

TEST(KXEffectFile, IncludeFailuresNameTheFileAndLine) {
  // The error is placed at the include line of the including file, while the message carries the
  // resolved path that was asked for.
  const std::string missing = ErrorOf("float A;\n#include \"Fehlt.fxh\"\n");
  EXPECT_TRUE(missing.starts_with(kFileName + ":2: ")) << missing;
  EXPECT_NE(missing.find("Game:\\Effekte\\Fehlt.fxh"), std::string::npos) << missing;
  EXPECT_NE(missing.find("Datei fehlt"), std::string::npos) << missing;  // the loader's reason

  const std::string loop =
      ErrorOf("#include \"a.fxh\"\n", {{"Game:\\Effekte\\a.fxh", "float X;\n#include \"B.fxh\"\n"},
                                       {"Game:\\Effekte\\B.fxh", "\n\n#include \"TEST.fx\"\n"}});
  EXPECT_TRUE(loop.starts_with("Game:\\Effekte\\B.fxh:3: ")) << loop;
  EXPECT_NE(loop.find("Schleife"), std::string::npos) << loop;

  // An error inside an included file names that file and its line, not the include that led there.
  const std::string nested =
      ErrorOf("#include \"a.fxh\"\n", {{"Game:\\Effekte\\a.fxh", "float5 Y;"}});
  EXPECT_TRUE(nested.starts_with("Game:\\Effekte\\a.fxh:1: ")) << nested;

  // Sixteen files deep is allowed, the seventeenth include is refused.
  for (const int depth : {16, 17}) {
    SCOPED_TRACE(depth);
    TFiles chain;
    for (int i = 1; i <= depth; ++i)
      chain["Game:\\Effekte\\L" + std::to_string(i) + ".fxh"] =
          "float P" + std::to_string(i) + ";\n" +
          (i < depth ? "#include \"L" + std::to_string(i + 1) + ".fxh\"\n" : "");
    const std::string error = ErrorOf("#include \"L1.fxh\"", chain);
    if (depth == 16) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Parse("#include \"L1.fxh\"", chain).Parameters.size(), 16u);
    } else {
      EXPECT_TRUE(error.starts_with("Game:\\Effekte\\L16.fxh:2: ")) << error;
    }
  }
}

TEST(KXEffectFile, ErrorsNameFileAndLine) {
  const std::string pass = "technique T {\n  pass P {\n";
  struct {
    std::string Text;
    int32_t Line;
    const char* Fragment;
  } cases[] = {
      {"float4 A;\nfloat5 B;", 2, "„float5“"},
      {"float4 A\nfloat4 B;", 2, "„;“ erwartet"},
      {"float A;\n\nint A;", 3, "„A“ schon deklariert in Game:\\Effekte\\Test.fx:1"},
      {"float gl_Thing;", 1, "„gl_Thing“"},
      {"float A = { 1, 2 };", 1, "2 Werte statt 1"},
      {"float2 O[2] = { 1, 2, 3 };", 1, "3 Werte statt 4"},
      {"int N =\n  1.5;", 2, "„N“"},
      {"bool B = 1;", 1, "„B“"},
      {"float F = true;", 1, "„F“"},
      {"texture T = 0;", 1, "„T“"},
      {"float A = 1e999;", 1, "1e999"},
      {"float A = 1.5x;", 1, "1.5x"},
      {"float A = $;", 1, "„$“"},
      {"float2 O[0];", 1, "Arraygröße"},
      {"float A < color C = 1; >;", 1, "„color“"},
      {"float A <\n string S = 1; >;", 2, "Zeichenkette"},
      {"float A < string S = \"offen\n\"; >;", 1, "Zeichenkette"},
      {"float A;\n/* offen\n", 2, "/*"},
      {"#define X 1", 1, "„#define“"},
      {"#include Common.fxh", 1, "#include"},
      {"float A;\nglsl {\n  void f() {\n}\n", 2, "glsl-Block"},
      {"glsl { /* } */\n", 1, "glsl-Block"},
      {"glsl {\n#include \"x.fxh\"\n}", 2, "#include"},
      {"glsl {\n  #version 330\n}", 2, "#version"},
      {"technique T {\n}", 1, "„T“ hat keinen Pass"},
      {"technique T { pass { " + kPrograms + " } }\ntechnique T { pass { " + kPrograms + " } }", 2,
       "„T“"},
      {"technique T {\n  pass { " + kPrograms + " }\n", 3, "Dateiende"},
      {pass + "    VertexShader = glsl { void main() {} };\n  }\n}", 2, "„P“"},
      {pass + "    FillMode = Solid;", 3, "„FillMode“"},
      {pass + "    CullMode = Left;", 3, "„Left“"},
      {pass + "    ZEnable = 1;", 3, "„1“"},
      {pass + "    AlphaBlendEnable = true;\n    alphablendenable = false;", 4, "mehrfach"},
      {pass + "    VertexShader = main;", 3, "„main“"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string error = ErrorOf(c.Text);
    EXPECT_TRUE(error.starts_with(kFileName + ":" + std::to_string(c.Line) + ": ")) << error;
    EXPECT_NE(error.find(c.Fragment), std::string::npos) << error;
  }
}

TEST(KXEffectFile, ProgramSourceIsUniformsThenSharedCodeThenThePassProgram) {
  const TKXEffectFileDecl effect = Parse(
      "float4x4 WORLD;\n"
      "bool UseFog = true;\n"
      "int Mode = -3;\n"
      "float Scale = 2;\n"
      "float2 Offsets[2] = { 0.5, -1, 1e20, 0 };\n"
      "float4x4 Layout = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };\n"
      "texture DiffuseMap;\n"
      "float3 Lights[2];\n"
      "glsl { vec4 Shade(vec2 uv) { return texture(DiffuseMap, uv); } }\n"
      "technique T { pass {\n"
      "  VertexShader = glsl {\n"
      "    in vec3 POSITION;\n"
      "    void main() { gl_Position = Layout * (WORLD * vec4(POSITION, Scale)); }\n"
      "  };\n"
      "  PixelShader = glsl { out vec4 C; void main() { C = Shade(Offsets[Mode]); } };\n"
      "} }\n"
      "glsl { float Twice(float x) { return 2.0 * x; } }\n");

  const std::string uniforms =
      "#version 330 core\n"
      "uniform mat4 WORLD;\n"
      "uniform bool UseFog = true;\n"
      "uniform int Mode = -3;\n"
      "uniform float Scale = 2.0;\n"
      "uniform vec2 Offsets[2] = vec2[2](vec2(0.5, -1.0), vec2(1e+20, 0.0));\n"
      "uniform mat4 Layout = mat4(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, "
      "13.0, 14.0, 15.0, 16.0);\n"
      "uniform sampler2D DiffuseMap;\n"
      "uniform vec3 Lights[2];\n"
      "#line 9 0\n"
      " vec4 Shade(vec2 uv) { return texture(DiffuseMap, uv); } \n"
      "#line 17 0\n"
      " float Twice(float x) { return 2.0 * x; } \n";
  const TKXEffectPassDecl& pass = effect.Techniques[0].Passes[0];
  EXPECT_EQ(
      BuildProgramSource(effect, pass, TKXEffectStage::Vertex),
      uniforms +
          "#line 11 0\n"
          "\n    in vec3 POSITION;\n"
          "    void main() { gl_Position = Layout * (WORLD * vec4(POSITION, Scale)); }\n  \n");
  EXPECT_EQ(BuildProgramSource(effect, pass, TKXEffectStage::Pixel),
            uniforms + "#line 15 0\n out vec4 C; void main() { C = Shade(Offsets[Mode]); } \n");
}

TEST(KXEffectFile, SampledTexturesFollowMainThroughCallsAndMacros) {
  // The results are indices into all parameters, not just the textures: A is 0, Color 1, B 2, C 3,
  // D 4, E 5. E appears as a struct member, in a comment and in a function that is never called,
  // and none of these may count. D is sampled in the pixel program only by NotCalled, so it must
  // come in through the vertex program. A is sampled by both programs and listed once.
  const TKXEffectFileDecl effect = Parse(R"(
texture A;
float4 Color;
texture B;
texture C;
texture D;
texture E;
glsl {
  #define SAMPLE_C(uv) texture(C, uv)
  struct Surface { vec4 E; };
  vec4 FromB(vec2 uv) { return texture(B, uv); }
  vec4 Unused() { return texture(E, vec2(0.0)); }
}
technique T { pass {
  VertexShader = glsl {
    void main() { gl_Position = texture(D, vec2(0.0)) + texture(A, vec2(0.0)); }
  };
  PixelShader = glsl {
    out vec4 F;
    vec4 Helper(vec2 uv) { return FromB(uv) * texture(A, uv); }
    vec4 NotCalled() { return texture(D, vec2(0.0)); }
    void main() {
      Surface s;  // texture(E, ...) in a comment does not count, nor does the member s.E
      F = SAMPLE_C(vec2(0.0)) + Helper(vec2(0.0)) + s.E * Color;
    }
  };
} }
technique Flach { pass {
  VertexShader = glsl { void main() { gl_Position = Color; } };
  PixelShader = glsl { out vec4 F; void main() { F = Color; } };
} }
)");

  // Pixel program first (C through the macro, B through two calls, then A); D only in the
  // vertex program.
  EXPECT_EQ(SampledTextures(effect, effect.Techniques[0].Passes[0]),
            (std::vector<int32_t>{3, 2, 0, 4}));
  // Using a parameter that is not a texture, here Color, adds nothing.
  EXPECT_EQ(SampledTextures(effect, effect.Techniques[1].Passes[0]), std::vector<int32_t>{});
}

TEST(KXEffectFile, ShippedEffectsParseAndDeclareWhatTheEngineFeeds) {
  using T = TKXEffectValueType;
  const std::map<std::string, T> standardParameters = {
      {"WORLD", T::Float4x4},      {"VIEWPROJECTION", T::Float4x4}, {"LIGHTPOSITION", T::Float3},
      {"AMBIENTCOLOR", T::Float4}, {"LIGHTCOLOR", T::Float4},       {"DiffuseMap", T::Texture},
      {"DiffuseColor", T::Float4}, {"CADColor", T::Float4}};

  const TKXEffectFileDecl standard = ParseShipped("Standard.fx");
  EXPECT_EQ(standard.Files, (std::vector<std::string>{"Game:\\Effekte\\Standard.fx",
                                                      "Game:\\Effekte\\Common.fxh"}));
  // The equal count together with the lookup of every name below rules out extra parameters. The
  // order is left open, because the map sorts its names.
  EXPECT_EQ(standard.Parameters.size(), standardParameters.size());
  for (const auto& [name, type] : standardParameters) {
    SCOPED_TRACE(name);
    const TKXEffectParameterDecl* parameter = FindParameter(standard, name);
    // Ends the whole test on a missing name. The lookups of DiffuseColor and DiffuseMap after the
    // loop rely on this and use the pointer without a check of their own.
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->Type, type);
    EXPECT_EQ(parameter->ArraySize, 0);
  }
  EXPECT_EQ(FindParameter(standard, "DiffuseColor")->Default, (std::vector<double>{1, 1, 1, 1}));
  ASSERT_EQ(standard.Techniques.size(), 2u);
  EXPECT_EQ(standard.Techniques[0].Name, "Standard");
  EXPECT_EQ(standard.Techniques[1].Name, "CAD");
  // The pointer leads into the vector of the same effect, so subtracting its start gives the
  // parameter's index, which is what SampledTextures returns.
  const int32_t diffuseMap =
      static_cast<int32_t>(FindParameter(standard, "DiffuseMap") - standard.Parameters.data());
  EXPECT_EQ(SampledTextures(standard, standard.Techniques[0].Passes[0]),
            std::vector<int32_t>{diffuseMap});
  EXPECT_EQ(SampledTextures(standard, standard.Techniques[1].Passes[0]), std::vector<int32_t>{});
  for (int32_t selector = 1; selector <= 3; ++selector)
    EXPECT_EQ(FindSpecialTechnique(standard, selector), -1);

  const TKXEffectFileDecl cad = ParseShipped("StandardCAD.fx");
  // Here the whole list is compared in order, so adding or moving a parameter in StandardCAD.fx or
  // its includes needs a change here.
  EXPECT_EQ(ParameterNames(cad),
            (std::vector<std::string>{"WORLD", "VIEWPROJECTION", "CADColor", "Color"}));
  ASSERT_EQ(cad.Techniques.size(), 1u);
  EXPECT_EQ(SampledTextures(cad, cad.Techniques[0].Passes[0]), std::vector<int32_t>{});

  for (const TKXEffectFileDecl* effect : {&standard, &cad})
    for (const TKXEffectTechniqueDecl& technique : effect->Techniques)
      for (const TKXEffectPassDecl& pass : technique.Passes) {
        SCOPED_TRACE(technique.Name);
        EXPECT_FALSE(pass.AlphaBlendEnable);
        EXPECT_TRUE(pass.ZEnable && pass.ZWriteEnable);
      }
}

// Compiles and links the programs of every pass, when a GLSL reference compiler is installed.
TEST(KXEffectFile, GeneratedProgramsCompileAndLink) {
  // The shell's "command -v" returns a status other than 0 when the tool is not on the path. The
  // test then counts as skipped and not as passed.
  if (RunCommand("command -v glslangValidator").Status != 0)
    GTEST_SKIP() << "glslangValidator not installed";
  // Covers the forms of default that become GLSL initialisers: bool, int, float, arrays and a
  // matrix. The values of mat4 fill it column by column, so the 0.5 in thirteenth place begins the
  // fourth column.
  const TKXEffectFileDecl sample = Parse(
      "float4x4 WORLD;\nbool UseFog = true;\nint Mode = -3;\nfloat Scale = 2;\n"
      "float2 Offsets[2] = { 0.5, -1, 1e20, 0 };\n"
      "float4x4 Layout = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1 };\n"
      "texture DiffuseMap;\nfloat4 Colors[2] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 } };\n"
      "glsl { vec4 Shade(vec2 uv) { return texture(DiffuseMap, uv); } }\n"
      "technique T { pass {\n"
      "  VertexShader = glsl { in vec3 POSITION; void main() {\n"
      "    gl_Position = Layout * (WORLD * vec4(POSITION, Scale)); } };\n"
      "  PixelShader = glsl { out vec4 C; void main() {\n"
      "    C = UseFog ? Colors[1] : Shade(Offsets[Mode]); } };\n"
      "} }\n");
  const TKXEffectFileDecl standard = ParseShipped("Standard.fx");
  const TKXEffectFileDecl cad = ParseShipped("StandardCAD.fx");

  TTempFolder folder;
  for (const TKXEffectFileDecl* effect : {&sample, &standard, &cad})
    for (const TKXEffectTechniqueDecl& technique : effect->Techniques)
      for (const TKXEffectPassDecl& pass : technique.Passes) {
        SCOPED_TRACE(effect->Files[0] + " " + technique.Name);
        const std::string source = BuildProgramSource(*effect, pass, TKXEffectStage::Vertex);
        // The validator takes the shader stage from the file's extension, so the two names must
        // end in .vert and .frag. Each pass overwrites the files of the one before.
        WriteDisk(folder / "p.vert", Bytes(source));
        WriteDisk(folder / "p.frag",
                  Bytes(BuildProgramSource(*effect, pass, TKXEffectStage::Pixel)));
        // The option -l links the stages given in one call, so both files must go in together.
        // This also finds inputs and outputs that do not fit between the stages, which compiling
        // each alone would miss.
        const TProcessRun run = RunCommand("glslangValidator -l '" + (folder / "p.vert").string() +
                                           "' '" + (folder / "p.frag").string() + "'");
        EXPECT_EQ(run.Status, 0) << run.Output << source;
      }

  // Messages name the effect's own lines, with the file's index as source string number. The
  // compiler stops at the first unknown name, so each place is tried alone.
  struct {
    const char* Included;
    const char* Own;
    const char* Expected;
  } mistakes[] = {{"Missing", "1.0", "1:4: 'Missing'"}, {"1.0", "Missing", "0:5: 'Missing'"}};
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.Expected);
    TIncludes includes;
    includes.Files = {{"Game:\\Effekte\\Fehler.fxh",
                       "float4 Color;\nglsl {\n  vec4 Broken() {\n    return Color * " +
                           std::string(mistake.Included) + ";\n  }\n}\n"}};
    const TKXEffectFileDecl broken = ParseEffect(
        "#include \"Fehler.fxh\"\n"
        "technique T { pass {\n"
        "  VertexShader = glsl { void main() { gl_Position = Color; } };\n"
        "  PixelShader = glsl { out vec4 C;\n"
        "    void main() { C = Broken() * " +
            std::string(mistake.Own) + "; } };\n} }\n",
        kFileName, includes.Loader());
    // Only the pixel program is written, since both mistakes reach it: it holds the shared code
    // with Broken and the pass's own main. It is compiled alone, without -l, and replaces the
    // p.frag left by the loop above.
    WriteDisk(folder / "p.frag", Bytes(BuildProgramSource(broken, broken.Techniques[0].Passes[0],
                                                          TKXEffectStage::Pixel)));
    const TProcessRun run = RunCommand("glslangValidator '" + (folder / "p.frag").string() + "'");
    // The status is checked as well as the text, so that a message which does not reject the
    // program is not enough.
    EXPECT_NE(run.Status, 0);
    EXPECT_NE(run.Output.find(mistake.Expected), std::string::npos) << run.Output;
  }
}
