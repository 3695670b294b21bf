// Reads effect files and assembles the GLSL programs of their passes.
#include "KXEffectFile.h"
#include "KXHashString.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>

#include "KXException.h"

namespace {

// Compared with the number of files being read, the outermost one included. An include is refused
// once 17 files are open, so up to 16 may nest below the outermost.
constexpr size_t kMaxIncludeDepth = 16;
// Deep enough for an array of vectors written with inner braces; guards the recursion.
constexpr int32_t kMaxBraceNesting = 4;

// The cast matters: the ctype functions are undefined for negative values, which bytes of UTF-8
// text have where char is signed. The same holds for the two helpers below.
bool IsIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Quoted(const std::string& text) {
  return "„" + text + "“";
}

enum class TTokenKind { End, Identifier, Number, String, Symbol, Include };

// One lexical unit. A Symbol is exactly one character, which is why IsSymbol looks at Text[0]
// alone; for End the text stays empty.
struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;  // a string without its quotes; a number as written
  int32_t Line = 0;

  bool Is(TTokenKind kind, const char* text) const { return Kind == kind && Text == text; }
  bool IsSymbol(char c) const { return Kind == TTokenKind::Symbol && Text[0] == c; }
};

std::string Describe(const TToken& token) {
  switch (token.Kind) {
    case TTokenKind::End:
      return "Dateiende";
    case TTokenKind::String:
      return "\"" + token.Text + "\"";
    default:
      return Quoted(token.Text);
  }
}

// Tokens of one file, read on demand so that a glsl block can be taken as raw text.
class TLexer {
 public:
  // The text is held by reference and must outlive the lexer. The file name is copied, which is
  // needed because the parser takes it from the effect's Files, a vector that grows while this
  // lexer is still in use.
  TLexer(const std::string& text, std::string fileName)
      : FText(text), FFileName(std::move(fileName)) {
    if (FText.starts_with("\xEF\xBB\xBF")) FPos = 3;  // editors on Windows write a UTF-8 mark
  }

  // The line is passed in, since FLine may already have moved past the token at fault. Being
  // noreturn, it lets functions with a result, such as ReadBlock and EnumValue, end in a call to
  // it without a return.
  [[noreturn]] void Fail(int32_t line, const std::string& message) const {
    throw EKXException(FFileName + ":" + std::to_string(line) + ": " + message);
  }

  // Scans one token ahead and keeps it. Scanning moves FPos and FLine behind that token, so
  // ReadBlock, which works on FPos directly, must not be called while a token is peeked: the block
  // would begin too late.
  const TToken& Peek() {
    if (!FHasPeek) {
      FPeek = Scan();
      FHasPeek = true;
    }
    return FPeek;
  }

  // Clearing FHasPeek before the move is enough to make the emptied FPeek reusable, because the
  // next Peek scans afresh. Afterwards FPos stands right behind the returned token.
  TToken Next() {
    Peek();
    FHasPeek = false;
    return std::move(FPeek);
  }

  // Called right behind the '{' of a glsl block: its text up to the matching '}', which is
  // consumed. Braces inside comments do not count.
  TKXEffectCode ReadBlock(int32_t fileIndex) {
    TKXEffectCode code;
    code.File = fileIndex;
    // The line of the opening brace as a rule, since the text begins directly behind it.
    // LineDirective passes this number on, so that line numbers in the assembled program count as
    // they do in the effect file.
    code.Line = FLine;
    const size_t start = FPos;
    int32_t depth = 1;
    bool lineStart = false;
    // Runs until depth drops to 0. For "{ if (a) { b; } }" it starts at 1, goes to 2 at the inner
    // brace, back to 1, and ends at the last brace, which is left out of the text. Every newline
    // has to be counted on the way, or the lines of all later tokens would be off.
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
        ++FPos;
        lineStart = true;
        continue;
      }
      // Skips up to the newline but not over it, so that the branch above still counts the line.
      if (c == '/' && At(FPos + 1) == '/') {
        while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
        continue;
      }
      if (c == '/' && At(FPos + 1) == '*') {
        SkipBlockComment(code.Line, "glsl-Block ohne schließende Klammer");
        lineStart = false;
        continue;
      }
      if (c == '#' && lineStart) CheckDirectiveInBlock();
      // Blanks leave lineStart set, so an indented directive is checked as well.
      if (c != ' ' && c != '\t' && c != '\r') lineStart = false;
      if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        code.Text = FText.substr(start, FPos - start);
        ++FPos;
        return code;
      }
      ++FPos;
    }
    Fail(code.Line, "glsl-Block ohne schließende Klammer");
  }

 private:
  // Gives a zero character behind the end. As that is no digit, identifier character or sign, the
  // scanning loops stop at the end of the text without a bounds check of their own.
  char At(size_t pos) const { return pos < FText.size() ? FText[pos] : '\0'; }

  void SkipBlockComment(int32_t reportLine, const char* message) {
    FPos += 2;
    while (FPos < FText.size() && !(FText[FPos] == '*' && At(FPos + 1) == '/')) {
      if (FText[FPos] == '\n') ++FLine;
      ++FPos;
    }
    // The caller chooses line and message: inside a glsl block the error names the start of the
    // block, elsewhere the start of the comment.
    if (FPos >= FText.size()) Fail(reportLine, message);
    FPos += 2;
  }

  // The engine writes #version itself, and includes belong between top-level items where their
  // lines can be told apart from the block's.
  void CheckDirectiveInBlock() const {
    // Looks ahead without moving FPos, so the directive stays part of the block's text. Blanks
    // between '#' and the word are allowed, and other directives such as #define pass through to
    // the GLSL compiler.
    size_t pos = FPos + 1;
    while (At(pos) == ' ' || At(pos) == '\t') ++pos;
    size_t end = pos;
    while (IsIdentifierChar(At(end))) ++end;
    const std::string directive = FText.substr(pos, end - pos);
    if (directive == "include") Fail(FLine, "#include ist in glsl-Blöcken nicht erlaubt");
    if (directive == "version") Fail(FLine, "#version setzt die Engine, nicht der glsl-Block");
  }

  void SkipSpaceAndComments() {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      // Must be tested before isspace, which also accepts the newline and would skip it without
      // counting the line.
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++FPos;
      } else if (c == '/' && At(FPos + 1) == '/') {
        while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
      } else if (c == '/' && At(FPos + 1) == '*') {
        SkipBlockComment(FLine, "Kommentar /* ohne */");
      } else {
        return;
      }
    }
  }

  // Reads the next token from FPos. At the end of the text the default token, kind End, goes back
  // with the last line number, so error messages still have a position. A sign is a symbol of its
  // own here; ExpectNumber joins it to the digits.
  TToken Scan() {
    SkipSpaceAndComments();
    TToken token;
    token.Line = FLine;
    if (FPos >= FText.size()) return token;
    const char c = FText[FPos];
    const size_t start = FPos;
    if (IsIdentifierStart(c)) {
      while (IsIdentifierChar(At(FPos))) ++FPos;
      token.Kind = TTokenKind::Identifier;
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(FPos + 1)))) {
      ScanNumber(token.Line);
      token.Kind = TTokenKind::Number;
    } else if (c == '"') {
      // Strings have no escapes: a backslash stands for itself, as paths need it, and a string
      // must close on the line it began.
      ++FPos;
      while (FPos < FText.size() && FText[FPos] != '"' && FText[FPos] != '\n') ++FPos;
      if (FPos >= FText.size() || FText[FPos] != '"') Fail(token.Line, "Zeichenkette ohne Ende");
      token.Kind = TTokenKind::String;
      token.Text = FText.substr(start + 1, FPos - start - 1);
      ++FPos;
      return token;
    } else if (c == '#') {
      // The word must follow '#' directly. Outside glsl blocks #include is the one directive
      // accepted.
      ++FPos;
      while (IsIdentifierChar(At(FPos))) ++FPos;
      token.Text = FText.substr(start, FPos - start);
      if (token.Text != "#include") Fail(token.Line, "Unbekannte Anweisung " + Quoted(token.Text));
      token.Kind = TTokenKind::Include;
      return token;
    } else if (std::string_view("{}<>[]=;,+-").find(c) != std::string_view::npos) {
      ++FPos;
      token.Kind = TTokenKind::Symbol;
    } else {
      Fail(token.Line, "Unerwartetes Zeichen " + Quoted(std::string(1, c)));
    }
    token.Text = FText.substr(start, FPos - start);
    return token;
  }

  // digits [. digits] [e [sign] digits] [f]
  void ScanNumber(int32_t line) {
    // Only moves FPos; Scan then cuts the text out. The fraction may be empty, as in "1.", but an
    // exponent needs at least one digit.
    const size_t start = FPos;
    while (IsDigit(At(FPos))) ++FPos;
    if (At(FPos) == '.') {
      ++FPos;
      while (IsDigit(At(FPos))) ++FPos;
    }
    if (At(FPos) == 'e' || At(FPos) == 'E') {
      ++FPos;
      if (At(FPos) == '+' || At(FPos) == '-') ++FPos;
      if (!IsDigit(At(FPos)))
        Fail(line, "Ungültige Zahl " + Quoted(FText.substr(start, FPos - start)));
      while (IsDigit(At(FPos))) ++FPos;
    }
    if (At(FPos) == 'f' || At(FPos) == 'F') ++FPos;
    // Without this check "2x" or "1.2.3" would fall apart into two tokens and give a confusing
    // error later. The rest of the run is read so that the message shows the whole word.
    if (IsIdentifierChar(At(FPos)) || At(FPos) == '.') {
      while (IsIdentifierChar(At(FPos)) || At(FPos) == '.') ++FPos;
      Fail(line, "Ungültige Zahl " + Quoted(FText.substr(start, FPos - start)));
    }
  }

  const std::string& FText;
  std::string FFileName;
  size_t FPos = 0;
  int32_t FLine = 1;
  bool FHasPeek = false;
  TToken FPeek;
};

// True for plain digits, so "1.0", "1e3" and "1f" do not count as integers even though their
// values are whole. A minus sign must be cut off by the caller.
bool IsIntegerText(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

struct TTypeName {
  const char* Name;
  TKXEffectValueType Type;
};
// Compared with exact case, unlike the names of render states and their values. Two spellings each
// lead to the matrix and the texture type.
constexpr TTypeName kTypeNames[] = {
    {"bool", TKXEffectValueType::Bool},         {"int", TKXEffectValueType::Int},
    {"float", TKXEffectValueType::Float},       {"float2", TKXEffectValueType::Float2},
    {"float3", TKXEffectValueType::Float3},     {"float4", TKXEffectValueType::Float4},
    {"float4x4", TKXEffectValueType::Float4x4}, {"matrix", TKXEffectValueType::Float4x4},
    {"texture", TKXEffectValueType::Texture},   {"texture2D", TKXEffectValueType::Texture},
};

const TTypeName* FindType(const std::string& word) {
  for (const TTypeName& entry : kTypeNames)
    if (word == entry.Name) return &entry;
  return nullptr;
}

// EnumValue lowers the word from the file before comparing, so a name entered here with a capital
// letter could not be matched.
struct TEnumName {
  const char* Name;  // lower case
  int32_t Value;
};
constexpr TEnumName kBlendNames[] = {
    {"zero", ebZero},           {"one", ebOne},
    {"srccolor", ebSrcColor},   {"invsrccolor", ebInvSrcColor},
    {"srcalpha", ebSrcAlpha},   {"invsrcalpha", ebInvSrcAlpha},
    {"destalpha", ebDestAlpha}, {"invdestalpha", ebInvDestAlpha},
    {"destcolor", ebDestColor}, {"invdestcolor", ebInvDestColor},
};
constexpr TEnumName kCullNames[] = {{"none", ecNone}, {"cw", ecCW}, {"ccw", ecCCW}};
constexpr TEnumName kBoolNames[] = {{"false", 0}, {"true", 1}};

// Identifies a state whatever its spelling in the file; ParsePass collects these values to find
// repeated states and absent shaders.
enum class TState {
  AlphaBlendEnable,
  SrcBlend,
  DestBlend,
  ZEnable,
  ZWriteEnable,
  CullMode,
  VertexShader,
  PixelShader
};
struct TStateName {
  const char* Name;  // lower case
  TState State;
};
constexpr TStateName kStateNames[] = {
    {"alphablendenable", TState::AlphaBlendEnable},
    {"srcblend", TState::SrcBlend},
    {"destblend", TState::DestBlend},
    {"zenable", TState::ZEnable},
    {"zwriteenable", TState::ZWriteEnable},
    {"cullmode", TState::CullMode},
    {"vertexshader", TState::VertexShader},
    {"pixelshader", TState::PixelShader},
};

// One scalar of a default value, with what the type check needs to know about how it was written.
struct TScalar {
  // A double holds every 32-bit integer exactly, so the range check for int parameters can be made
  // on this value.
  double Value = 0;
  bool IsBool = false;
  bool IsInteger = false;
  int32_t Line = 0;
};

// "a\b\..\c" → "a\c"; a leading device ("Game:") or root is kept.
std::string NormalizePath(const std::string& path) {
  // Splits at backslashes and works on a stack of parts, where ".." removes the part before it.
  // "Game:\fx\..\lib\a" becomes "Game:", "fx", then "Game:" again, and ends as "Game:\lib\a".
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that an empty path still yields one empty part and a trailing
  // backslash ends the loop normally.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    const bool first = start == 0;
    start = end + 1;
    // Empty parts come from doubled or trailing backslashes and are dropped. An empty first part
    // is kept, because it stands for the leading backslash of a rooted path.
    if (part == "." || (part.empty() && !first)) continue;
    // A ".." stays in the result when nothing can be removed: at the start of a relative path,
    // behind another "..", or directly behind a device or root. "..\..\a" therefore comes out
    // unchanged.
    if (part == ".." && !parts.empty() && parts.back() != ".." &&
        !(parts.size() == 1 && (parts[0].empty() || parts[0].back() == ':'))) {
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) result += (i ? "\\" : "") + parts[i];
  return result;
}

// Resolves an include name against the folder of the including file. From "Game:\fx\a.fx" the name
// "../lib/b.fx" gives "Game:\lib\b.fx". Names with a device or a leading slash are taken as they
// are. With an empty from it merely normalizes the name.
std::string IncludePath(std::string from, std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  std::replace(from.begin(), from.end(), '/', '\\');
  if (name.find(':') != std::string::npos || name.starts_with("\\")) return NormalizePath(name);
  const size_t slash = from.rfind('\\');
  return NormalizePath((slash == std::string::npos ? std::string() : from.substr(0, slash + 1)) +
                       name);
}

using TIncludeLoader = std::function<std::string(const std::string& path)>;

// Recursive descent over one effect file and its includes. One parser serves the whole tree: each
// file gets its own lexer, while all declarations go into the same FEffect in the order they are
// read. The first error raises an exception, so no half-read effect is handed out.
class TEffectParser {
 public:
  TEffectParser(TKXEffectFileDecl& effect, const TIncludeLoader& loader)
      : FEffect(effect), FLoader(loader) {}

  // Reads one file to its end; ParseInclude calls it again for nested files. fileIndex must
  // already be valid in FEffect.Files, and it is stored with every declaration and code block so
  // that later messages can name the right file.
  void ParseFile(const std::string& text, int32_t fileIndex) {
    TLexer lexer(text, FEffect.Files[fileIndex]);
    // The stack holds normalized paths, since includes are resolved against its top and compared
    // with its entries. Registering the path in FIncluded now makes a later include of the same
    // file a no-op.
    FIncludeStack.push_back(IncludePath("", FEffect.Files[fileIndex]));
    FIncluded.insert(AsciiLowerCase(FIncludeStack.back()));
    for (;;) {
      const TToken token = lexer.Next();
      if (token.Kind == TTokenKind::End) break;
      if (token.Kind == TTokenKind::Include) {
        ParseInclude(lexer, token);
      } else if (token.Is(TTokenKind::Identifier, "glsl")) {
        // Consumes the brace through Next, which leaves nothing peeked and FPos directly behind
        // it, as ReadBlock requires.
        ExpectSymbol(lexer, '{');
        FEffect.SharedCode.push_back(lexer.ReadBlock(fileIndex));
        AcceptSymbol(lexer, ';');
      } else if (token.Is(TTokenKind::Identifier, "technique")) {
        ParseTechnique(lexer, token, fileIndex);
      } else if (token.Kind == TTokenKind::Identifier) {
        const TTypeName* type = FindType(token.Text);
        if (!type) lexer.Fail(token.Line, "Unbekannter Typ " + Quoted(token.Text));
        ParseParameter(lexer, token, type->Type, fileIndex);
      } else {
        lexer.Fail(token.Line, "Deklaration erwartet, gefunden " + Describe(token));
      }
    }
    FIncludeStack.pop_back();
  }

 private:
  static TToken ExpectSymbol(TLexer& lexer, char symbol) {
    TToken token = lexer.Next();
    if (!token.IsSymbol(symbol))
      lexer.Fail(token.Line,
                 Quoted(std::string(1, symbol)) + " erwartet, gefunden " + Describe(token));
    return token;
  }

  // Consumes the token only when it matches; otherwise it stays peeked for the next call. The
  // parser uses this for optional parts.
  static bool AcceptSymbol(TLexer& lexer, char symbol) {
    if (!lexer.Peek().IsSymbol(symbol)) return false;
    lexer.Next();
    return true;
  }

  static TToken ExpectIdentifier(TLexer& lexer, const std::string& what) {
    TToken token = lexer.Next();
    if (token.Kind != TTokenKind::Identifier)
      lexer.Fail(token.Line, what + " erwartet, gefunden " + Describe(token));
    return token;
  }

  // A number with an optional sign; its text keeps the sign.
  static TToken ExpectNumber(TLexer& lexer) {
    TToken token = lexer.Next();
    std::string sign;
    if (token.IsSymbol('-') || token.IsSymbol('+')) {
      // A plus is dropped because std::from_chars, used by NumberValue, accepts a minus but no
      // leading plus. "+2" becomes "2" and "-2" stays "-2".
      sign = token.Text == "-" ? "-" : "";
      token = lexer.Next();
    }
    if (token.Kind != TTokenKind::Number)
      lexer.Fail(token.Line, "Zahl erwartet, gefunden " + Describe(token));
    token.Text = sign + token.Text;
    return token;
  }

  // Converts with std::from_chars, which ignores the locale, after removing the suffix f that it
  // does not know. Values too large or too small for a double are refused: "1e999" raises an error
  // instead of becoming infinite.
  static double NumberValue(TLexer& lexer, const TToken& token) {
    std::string text = token.Text;
    if (text.ends_with("f") || text.ends_with("F")) text.pop_back();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
      lexer.Fail(token.Line, "Zahl außerhalb des Wertebereichs: " + token.Text);
    return value;
  }

  // A token that is no identifier falls through to the error, so "ZEnable = 1" is refused while
  // "ZEnable = TRUE" is accepted.
  static int32_t EnumValue(TLexer& lexer, std::span<const TEnumName> names,
                           const std::string& what) {
    const TToken token = lexer.Next();
    if (token.Kind == TTokenKind::Identifier) {
      const std::string word = AsciiLowerCase(token.Text);
      for (const TEnumName& entry : names)
        if (word == entry.Name) return entry.Value;
    }
    lexer.Fail(token.Line, "Ungültiger Wert " + Describe(token) + " für " + what);
  }

  void ParseInclude(TLexer& lexer, const TToken& directive) {
    // The file name must stand on the line of the directive; otherwise a string further down would
    // be taken for it.
    const TToken name = lexer.Next();
    if (name.Kind != TTokenKind::String || name.Line != directive.Line)
      lexer.Fail(directive.Line, "#include erwartet den Dateinamen in Anführungszeichen");
    const std::string path = IncludePath(FIncludeStack.back(), name.Text);
    std::string chain;
    // Has to come before the test for files already read: open files are in FIncluded too, so in
    // the other order a loop would be skipped silently. The chain grows along the way, giving for
    // example "a → b → a". Paths that differ only in case count as the same file.
    for (const std::string& open : FIncludeStack) {
      chain += open + " → ";
      if (AsciiLowerCase(open) == AsciiLowerCase(path))
        lexer.Fail(name.Line, "#include-Schleife: " + chain + path);
    }
    // A second copy could only repeat declarations, so shared headers may include each other.
    if (FIncluded.contains(AsciiLowerCase(path))) return;
    if (FIncludeStack.size() > kMaxIncludeDepth)
      lexer.Fail(name.Line, "Mehr als " + std::to_string(kMaxIncludeDepth) +
                                " #include ineinander: " + chain + path);
    std::string text;
    // Covers the loader alone. ParseFile stays outside, because errors in the included file
    // already carry that file's name and line and would otherwise be wrapped as a loading failure.
    try {
      if (!FLoader) throw EKXException("kein Lader für Include-Dateien");
      text = FLoader(path);
    } catch (const std::exception& error) {
      lexer.Fail(name.Line, "Include-Datei " + path + " nicht ladbar: " + error.what());
    }
    // The entry must exist before ParseFile runs, as that looks up its own name by this index. The
    // text is a local that lives until the nested call returns, as the lexer's reference demands.
    FEffect.Files.push_back(path);
    ParseFile(text, static_cast<int32_t>(FEffect.Files.size() - 1));
  }

  // Reads what follows the type word, in fixed order: name, optional array size, optional
  // annotations, optional default, semicolon. Names must be unique across all included files,
  // since every parameter becomes a global uniform of one program.
  void ParseParameter(TLexer& lexer, const TToken& typeToken, TKXEffectValueType type,
                      int32_t fileIndex) {
    TKXEffectParameterDecl parameter;
    parameter.Type = type;
    parameter.File = fileIndex;
    parameter.Line = typeToken.Line;
    const TToken name = ExpectIdentifier(lexer, "Parametername");
    parameter.Name = name.Text;
    // GLSL reserves these; the type words would not survive as uniform names either.
    if (name.Text.starts_with("gl_") || name.Text.find("__") != std::string::npos ||
        FindType(name.Text))
      lexer.Fail(name.Line, "Ungültiger Parametername " + Quoted(name.Text));
    for (const TKXEffectParameterDecl& other : FEffect.Parameters)
      if (other.Name == name.Text)
        lexer.Fail(name.Line, "Parameter " + Quoted(name.Text) + " schon deklariert in " +
                                  FEffect.Files[other.File] + ":" + std::to_string(other.Line));
    if (AcceptSymbol(lexer, '[')) {
      const TToken size = lexer.Next();
      // The length is tested before std::stoi, which keeps the conversion from overflowing: at
      // most six digits reach it. Zero is refused because an ArraySize of 0 means that the
      // parameter is no array; "x[1]" and "x" remain different declarations.
      if (size.Kind != TTokenKind::Number || !IsIntegerText(size.Text) || size.Text.size() > 6 ||
          std::stoi(size.Text) < 1)
        lexer.Fail(size.Line, "Arraygröße (1 bis 999999) erwartet, gefunden " + Describe(size));
      parameter.ArraySize = std::stoi(size.Text);
      ExpectSymbol(lexer, ']');
    }
    if (lexer.Peek().IsSymbol('<')) parameter.Annotations = ParseAnnotations(lexer);
    if (AcceptSymbol(lexer, '=')) {
      // Taken before the values are read, so that an error about their number points to where the
      // default begins.
      const int32_t line = lexer.Peek().Line;
      std::vector<TScalar> values;
      ParseValues(lexer, values, 0);
      parameter.Default = CheckDefault(lexer, parameter, values, line);
    }
    ExpectSymbol(lexer, ';');
    FEffect.Parameters.push_back(std::move(parameter));
  }

  // A scalar, or a brace list of values (nested braces flatten).
  void ParseValues(TLexer& lexer, std::vector<TScalar>& values, int32_t nesting) {
    // Calls itself for every value in the list. "{{1,2},{3,4}}" and "{1,2,3,4}" both give four
    // scalars; the grouping is not compared with the type. A comma before the closing brace is
    // allowed, and "{}" adds nothing, which CheckDefault then reports as a wrong count.
    if (lexer.Peek().IsSymbol('{')) {
      const TToken open = lexer.Next();
      if (nesting == kMaxBraceNesting) lexer.Fail(open.Line, "Zu viele Klammerebenen");
      while (!AcceptSymbol(lexer, '}')) {
        ParseValues(lexer, values, nesting + 1);
        if (!AcceptSymbol(lexer, ',')) {
          ExpectSymbol(lexer, '}');
          break;
        }
      }
      return;
    }
    TScalar scalar;
    scalar.Line = lexer.Peek().Line;
    if (lexer.Peek().Is(TTokenKind::Identifier, "true") ||
        lexer.Peek().Is(TTokenKind::Identifier, "false")) {
      scalar.IsBool = true;
      scalar.Value = lexer.Next().Text == "true" ? 1 : 0;
    } else {
      const TToken number = ExpectNumber(lexer);
      scalar.Value = NumberValue(lexer, number);
      // The condition serves as the start offset, 1 with a minus sign and 0 without, so that "-5"
      // is tested as "5".
      scalar.IsInteger = IsIntegerText(number.Text.substr(number.Text.starts_with("-")));
    }
    values.push_back(scalar);
  }

  // Checks the flat list against the declared type and returns the bare numbers. The count must
  // match exactly: a float3 array of 2 needs 3 * 2 = 6 values, and a single number does not fill a
  // vector. GlslInitializer relies on this.
  static std::vector<double> CheckDefault(TLexer& lexer, const TKXEffectParameterDecl& parameter,
                                          const std::vector<TScalar>& values, int32_t line) {
    if (parameter.Type == TKXEffectValueType::Texture)
      lexer.Fail(line, "Texturparameter " + Quoted(parameter.Name) + " hat keinen Vorgabewert");
    const size_t count = static_cast<size_t>(EffectValueComponents(parameter.Type)) *
                         std::max<size_t>(1, static_cast<size_t>(parameter.ArraySize));
    if (values.size() != count)
      lexer.Fail(line, "Vorgabewert von " + Quoted(parameter.Name) + ": " +
                           std::to_string(values.size()) + " Werte statt " + std::to_string(count));
    std::vector<double> result;
    for (const TScalar& value : values) {
      if (parameter.Type == TKXEffectValueType::Bool && !value.IsBool)
        lexer.Fail(value.Line, "true oder false erwartet für " + Quoted(parameter.Name));
      if (parameter.Type != TKXEffectValueType::Bool && value.IsBool)
        lexer.Fail(value.Line, "Zahl erwartet für " + Quoted(parameter.Name));
      // An int parameter needs plain digits, so "1.0" is refused, as is 3000000000, which does not
      // fit 32 bits. Float types accept both ways of writing.
      if (parameter.Type == TKXEffectValueType::Int &&
          (!value.IsInteger || value.Value < std::numeric_limits<int32_t>::min() ||
           value.Value > std::numeric_limits<int32_t>::max()))
        lexer.Fail(value.Line, "Ganze Zahl erwartet für " + Quoted(parameter.Name));
      result.push_back(value.Value);
    }
    return result;
  }

  // Reads a list such as <string a = "b"; int c = -1;>, in which each entry needs its semicolon.
  // Values are checked by type but kept as text, as written in the file except that a leading plus
  // is lost.
  std::vector<TKXEffectAnnotation> ParseAnnotations(TLexer& lexer) {
    ExpectSymbol(lexer, '<');
    std::vector<TKXEffectAnnotation> annotations;
    while (!AcceptSymbol(lexer, '>')) {
      TKXEffectAnnotation annotation;
      const TToken type = ExpectIdentifier(lexer, "Annotationstyp");
      annotation.Type = type.Text;
      annotation.Name = ExpectIdentifier(lexer, "Annotationsname").Text;
      ExpectSymbol(lexer, '=');
      if (type.Text == "string") {
        const TToken value = lexer.Next();
        if (value.Kind != TTokenKind::String)
          lexer.Fail(value.Line, "Zeichenkette erwartet, gefunden " + Describe(value));
        annotation.Value = value.Text;
      } else if (type.Text == "int" || type.Text == "float") {
        const TToken value = ExpectNumber(lexer);
        // Called for its range check; the number itself is not needed here.
        NumberValue(lexer, value);
        if (type.Text == "int" && !IsIntegerText(value.Text.substr(value.Text.starts_with("-"))))
          lexer.Fail(value.Line, "Ganze Zahl erwartet, gefunden " + Quoted(value.Text));
        annotation.Value = value.Text;
      } else if (type.Text == "bool") {
        const TToken value = lexer.Next();
        if (!value.Is(TTokenKind::Identifier, "true") && !value.Is(TTokenKind::Identifier, "false"))
          lexer.Fail(value.Line, "true oder false erwartet, gefunden " + Describe(value));
        annotation.Value = value.Text;
      } else {
        lexer.Fail(type.Line, "Unbekannter Annotationstyp " + Quoted(type.Text));
      }
      ExpectSymbol(lexer, ';');
      annotations.push_back(std::move(annotation));
    }
    return annotations;
  }

  // The technique enters FEffect once its closing brace has been read and at least one pass was
  // found. Names must differ across all files, and the message for a repeated one gives the place
  // of the first.
  void ParseTechnique(TLexer& lexer, const TToken& keyword, int32_t fileIndex) {
    TKXEffectTechniqueDecl technique;
    technique.File = fileIndex;
    technique.Line = keyword.Line;
    const TToken name = ExpectIdentifier(lexer, "Name der Technik");
    technique.Name = name.Text;
    for (const TKXEffectTechniqueDecl& other : FEffect.Techniques)
      if (other.Name == name.Text)
        lexer.Fail(name.Line, "Technik " + Quoted(name.Text) + " schon deklariert in " +
                                  FEffect.Files[other.File] + ":" + std::to_string(other.Line));
    if (lexer.Peek().IsSymbol('<')) technique.Annotations = ParseAnnotations(lexer);
    ExpectSymbol(lexer, '{');
    while (!AcceptSymbol(lexer, '}')) {
      const TToken pass = lexer.Next();
      if (!pass.Is(TTokenKind::Identifier, "pass"))
        lexer.Fail(pass.Line, "„pass“ oder „}“ erwartet, gefunden " + Describe(pass));
      ParsePass(lexer, pass, technique, fileIndex);
    }
    AcceptSymbol(lexer, ';');
    if (technique.Passes.empty())
      lexer.Fail(technique.Line, "Technik " + Quoted(technique.Name) + " hat keinen Pass");
    FEffect.Techniques.push_back(std::move(technique));
  }

  // Reads one pass: an optional name, optional annotations, then state assignments in free order.
  // A state that is not assigned keeps the value a new TKXEffectPassDecl starts with.
  void ParsePass(TLexer& lexer, const TToken& keyword, TKXEffectTechniqueDecl& technique,
                 int32_t fileIndex) {
    TKXEffectPassDecl pass;
    pass.File = fileIndex;
    pass.Line = keyword.Line;
    // Passes without a name skip the duplicate check, so a technique may have several of them.
    if (lexer.Peek().Kind == TTokenKind::Identifier) {
      const TToken name = lexer.Next();
      pass.Name = name.Text;
      for (const TKXEffectPassDecl& other : technique.Passes)
        if (other.Name == pass.Name)
          lexer.Fail(name.Line, "Pass " + Quoted(pass.Name) + " schon deklariert");
    }
    if (lexer.Peek().IsSymbol('<')) pass.Annotations = ParseAnnotations(lexer);
    ExpectSymbol(lexer, '{');
    // Holds states rather than words, so "ZEnable" and "zenable" in one pass count as a
    // repetition. After the loop it also tells whether both shaders were given.
    std::set<TState> seen;
    while (!AcceptSymbol(lexer, '}')) {
      const TToken name = ExpectIdentifier(lexer, "Renderzustand oder „}“");
      const std::string key = AsciiLowerCase(name.Text);
      const auto entry = std::find_if(std::begin(kStateNames), std::end(kStateNames),
                                      [&](const TStateName& state) { return key == state.Name; });
      if (entry == std::end(kStateNames))
        lexer.Fail(name.Line, "Unbekannter Renderzustand " + Quoted(name.Text));
      if (!seen.insert(entry->State).second)
        lexer.Fail(name.Line, "Renderzustand " + Quoted(name.Text) + " mehrfach gesetzt");
      ExpectSymbol(lexer, '=');
      switch (entry->State) {
        case TState::AlphaBlendEnable:
          pass.AlphaBlendEnable = EnumValue(lexer, kBoolNames, name.Text) != 0;
          break;
        case TState::ZEnable:
          pass.ZEnable = EnumValue(lexer, kBoolNames, name.Text) != 0;
          break;
        case TState::ZWriteEnable:
          pass.ZWriteEnable = EnumValue(lexer, kBoolNames, name.Text) != 0;
          break;
        case TState::SrcBlend:
          pass.SrcBlend = static_cast<TKXEffectBlend>(EnumValue(lexer, kBlendNames, name.Text));
          break;
        case TState::DestBlend:
          pass.DestBlend = static_cast<TKXEffectBlend>(EnumValue(lexer, kBlendNames, name.Text));
          break;
        case TState::CullMode:
          pass.CullMode = static_cast<TKXEffectCull>(EnumValue(lexer, kCullNames, name.Text));
          break;
        case TState::VertexShader:
        case TState::PixelShader: {
          const TToken glsl = lexer.Next();
          if (!glsl.Is(TTokenKind::Identifier, "glsl"))
            lexer.Fail(glsl.Line, "„glsl { … }“ erwartet, gefunden " + Describe(glsl));
          // As with shared code, nothing may be peeked when ReadBlock starts. The block ends with
          // its own brace, and here, unlike for shared code, the semicolon behind it is required.
          ExpectSymbol(lexer, '{');
          (entry->State == TState::VertexShader ? pass.VertexProgram : pass.PixelProgram) =
              lexer.ReadBlock(fileIndex);
          break;
        }
      }
      ExpectSymbol(lexer, ';');
    }
    AcceptSymbol(lexer, ';');
    if (!seen.contains(TState::VertexShader) || !seen.contains(TState::PixelShader))
      lexer.Fail(pass.Line, "Pass " + (pass.Name.empty() ? "" : Quoted(pass.Name) + " ") +
                                "braucht VertexShader und PixelShader");
    technique.Passes.push_back(std::move(pass));
  }

  TKXEffectFileDecl& FEffect;
  const TIncludeLoader& FLoader;
  std::vector<std::string> FIncludeStack;  // the files being read, outermost first
  std::set<std::string> FIncluded;         // every file read so far, lower case
};

// Every enumerator returns inside the switch; the empty string is reached only by a value outside
// the enumeration.
const char* GlslTypeName(TKXEffectValueType type) {
  switch (type) {
    case TKXEffectValueType::Bool:
      return "bool";
    case TKXEffectValueType::Int:
      return "int";
    case TKXEffectValueType::Float:
      return "float";
    case TKXEffectValueType::Float2:
      return "vec2";
    case TKXEffectValueType::Float3:
      return "vec3";
    case TKXEffectValueType::Float4:
      return "vec4";
    case TKXEffectValueType::Float4x4:
      return "mat4";
    case TKXEffectValueType::Texture:
      return "sampler2D";
  }
  return "";
}

// A GLSL literal: floats always with a point or exponent, whatever the locale.
std::string GlslScalar(TKXEffectValueType type, double value) {
  // The text must be valid GLSL for the type. A float of 1 would print as "1", an integer literal,
  // and therefore becomes "1.0"; 0.5 and 1e+30 already have a point or exponent and stay as they
  // are.
  if (type == TKXEffectValueType::Bool) return value != 0 ? "true" : "false";
  if (type == TKXEffectValueType::Int) return std::to_string(static_cast<int64_t>(value));
  // Large enough for the shortest exact form of a double, which takes at most 24 characters, so
  // the error code needs no check.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Groups the flat default by components. A float2 array of 2 with 1, 2, 3, 4 gives
// "vec2[2](vec2(1.0, 2.0), vec2(3.0, 4.0))", while a plain float gives just "1.0". The number of
// values must be a multiple of the components, as CheckDefault ensures, or the inner loop would
// read past the end.
std::string GlslInitializer(const TKXEffectParameterDecl& parameter) {
  const size_t components = static_cast<size_t>(EffectValueComponents(parameter.Type));
  const std::string type = GlslTypeName(parameter.Type);
  std::string elements;
  for (size_t first = 0; first < parameter.Default.size(); first += components) {
    std::string element;
    for (size_t i = first; i < first + components; ++i)
      element += (i > first ? ", " : "") + GlslScalar(parameter.Type, parameter.Default[i]);
    if (components > 1) element = type + "(" + element + ")";
    elements += (first ? ", " : "") + element;
  }
  if (parameter.ArraySize == 0) return elements;
  return type + "[" + std::to_string(parameter.ArraySize) + "](" + elements + ")";
}

// The second number is the index into the effect's Files, so a compiler message can be traced back
// to file and line. A directive needs a line of its own, which is why the callers end each piece
// of code with a newline.
std::string LineDirective(const TKXEffectCode& code) {
  return "#line " + std::to_string(code.Line) + " " + std::to_string(code.File) + "\n";
}

// A function or macro of GLSL code and the identifiers its body uses, in order.
struct TGlslDefinition {
  std::string Name;
  std::vector<std::string> Uses;
};

struct TGlslToken {
  std::string Text;
  bool Identifier = false;
  bool AfterDot = false;  // a member name, not a reference to a global
};

// Identifiers of a piece of code without comments and directives; numbers are dropped.
std::vector<TGlslToken> GlslTokens(std::string_view code, std::vector<TGlslDefinition>& macros) {
  // Punctuation is kept as tokens of one character, because CollectDefinitions finds functions by
  // their brackets. Conditions of #if are not evaluated: the code of all branches is read.
  std::vector<TGlslToken> tokens;
  bool lineStart = true;
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (c == '\n') {
      lineStart = true;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (code.substr(i, 2) == "//") {
      i = std::min(code.find('\n', i), code.size());
    } else if (code.substr(i, 2) == "/*") {
      const size_t end = code.find("*/", i + 2);
      // An unclosed comment swallows the rest. Comments leave lineStart as it was, so a directive
      // behind one is still recognized.
      i = end == std::string_view::npos ? code.size() : end + 2;
    } else if (c == '#' && lineStart) {
      size_t end = i;
      while (end < code.size() && (code[end] != '\n' || code[end - 1] == '\\')) ++end;
      std::vector<TGlslDefinition> nested;
      // The directive's own text goes through the same tokenizer. "#define S(uv) texture(Map, uv)"
      // yields the macro S using uv, texture, Map and uv. The parameter names are included, and
      // directives other than #define add nothing.
      std::vector<TGlslToken> directive = GlslTokens(code.substr(i + 1, end - i - 1), nested);
      if (directive.size() >= 2 && directive[0].Text == "define" && directive[1].Identifier) {
        TGlslDefinition macro{directive[1].Text, {}};
        for (size_t k = 2; k < directive.size(); ++k)
          if (directive[k].Identifier && !directive[k].AfterDot)
            macro.Uses.push_back(directive[k].Text);
        macros.push_back(std::move(macro));
      }
      i = end;
    } else {
      lineStart = false;
      const size_t start = i;
      if (IsIdentifierStart(c)) {
        while (i < code.size() && IsIdentifierChar(code[i])) ++i;
        // In "light.Map" the word Map is a member and must not be taken for a texture of that
        // name, so it is marked here and left out of the uses.
        const bool afterDot = !tokens.empty() && tokens.back().Text == ".";
        tokens.push_back({std::string(code.substr(start, i - start)), true, afterDot});
      } else if (IsDigit(c) || (c == '.' && i + 1 < code.size() && IsDigit(code[i + 1]))) {
        while (i < code.size() && (IsIdentifierChar(code[i]) || code[i] == '.')) ++i;
      } else {
        tokens.push_back({std::string(1, c)});
        ++i;
      }
    }
  }
  return tokens;
}

// open must be the index of the opening bracket, and pair holds both characters. Without a
// matching close it returns the token count, which makes the callers' bounds checks fail and their
// loops end.
size_t MatchingClose(const std::vector<TGlslToken>& tokens, size_t open, const char* pair) {
  int32_t depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].Text[0] == pair[0] && !tokens[i].Identifier) ++depth;
    if (tokens[i].Text[0] == pair[1] && !tokens[i].Identifier && --depth == 0) return i;
  }
  return tokens.size();
}

// Function definitions (name ( … ) { … } at file level) and macros of a piece of GLSL.
void CollectDefinitions(const std::string& code, std::vector<TGlslDefinition>& definitions) {
  // Macros land directly in definitions, beside the functions found below, so that SampledTextures
  // can follow both alike.
  const std::vector<TGlslToken> tokens = GlslTokens(code, definitions);
  size_t i = 0;
  while (i < tokens.size()) {
    const TGlslToken& token = tokens[i];
    // Skipping the whole body keeps member names and array sizes inside it from being examined as
    // file-level code.
    if (token.Text == "{") {  // struct and interface block bodies
      i = MatchingClose(tokens, i, "{}") + 1;
    } else if (token.Identifier && i + 1 < tokens.size() && tokens[i + 1].Text == "(") {
      const size_t close = MatchingClose(tokens, i + 1, "()");
      // A body behind the parameter list makes it a definition. Prototypes, layout qualifiers and
      // calls in global initializers have something else there and are skipped along with their
      // brackets.
      if (close + 1 < tokens.size() && tokens[close + 1].Text == "{") {
        const size_t end = MatchingClose(tokens, close + 1, "{}");
        TGlslDefinition function{token.Text, {}};
        // Takes every identifier of the body, including local variables, types and built-in
        // functions. This does no harm later, because a name without a definition leads nowhere.
        for (size_t k = close + 2; k < end && k < tokens.size(); ++k)
          if (tokens[k].Identifier && !tokens[k].AfterDot) function.Uses.push_back(tokens[k].Text);
        definitions.push_back(std::move(function));
        i = end + 1;
      } else {
        i = close + 1;
      }
    } else {
      ++i;
    }
  }
}

}  // namespace

// The number of scalars per element, by which default values are counted and grouped. Textures
// give 0, as they have no numeric value; loops that step by this number must not be entered for
// them.
int32_t EffectValueComponents(TKXEffectValueType type) {
  switch (type) {
    case TKXEffectValueType::Bool:
    case TKXEffectValueType::Int:
    case TKXEffectValueType::Float:
      return 1;
    case TKXEffectValueType::Float2:
      return 2;
    case TKXEffectValueType::Float3:
      return 3;
    case TKXEffectValueType::Float4:
      return 4;
    case TKXEffectValueType::Float4x4:
      return 16;
    case TKXEffectValueType::Texture:
      return 0;
  }
  return 0;
}

// The file name becomes Files[0] exactly as given, while included files follow under their
// normalized paths. Any error leaves as an EKXException with file and line, and no declaration is
// returned.
TKXEffectFileDecl ParseEffect(const std::string& text, const std::string& fileName,
                              const TIncludeLoader& loadInclude) {
  TKXEffectFileDecl effect;
  effect.Files.push_back(fileName);
  TEffectParser(effect, loadInclude).ParseFile(text, 0);
  return effect;
}

// Assembles the text in the order GLSL needs: #version first, then the uniforms, the shared code
// that may use them, and last the stage's own block, which may use both. Both stages declare all
// parameters identically, so a default cannot differ between them when they are linked.
std::string BuildProgramSource(const TKXEffectFileDecl& effect, const TKXEffectPassDecl& pass,
                               TKXEffectStage stage) {
  std::string source = "#version 330 core\n";
  for (const TKXEffectParameterDecl& parameter : effect.Parameters) {
    source += "uniform " + std::string(GlslTypeName(parameter.Type)) + " " + parameter.Name;
    if (parameter.ArraySize > 0) source += "[" + std::to_string(parameter.ArraySize) + "]";
    if (!parameter.Default.empty()) source += " = " + GlslInitializer(parameter);
    source += ";\n";
  }
  for (const TKXEffectCode& code : effect.SharedCode)
    source += LineDirective(code) + code.Text + "\n";
  const TKXEffectCode& program =
      stage == TKXEffectStage::Vertex ? pass.VertexProgram : pass.PixelProgram;
  source += LineDirective(program) + program.Text + "\n";
  return source;
}

// Like BuildProgramSource, but slotted parameters are read from a record per instance. The slots
// and stride must be the ones the records are written with. Slots may name only float, vector and
// matrix parameters that are no arrays, since the declaration written for them carries no array
// size.
std::string BuildInstancedProgramSource(const TKXEffectFileDecl& effect,
                                        const TKXEffectPassDecl& pass, TKXEffectStage stage,
                                        const std::vector<TKXEffectInstanceSlot>& slots,
                                        int32_t stride) {
  const bool vertex = stage == TKXEffectStage::Vertex;
  // First texel of each parameter within the record, with -1 for those that stay uniforms.
  // slot.Parameter must be a valid index into effect.Parameters.
  std::vector<int32_t> texelOf(effect.Parameters.size(), -1);
  for (const TKXEffectInstanceSlot& slot : slots) texelOf[slot.Parameter] = slot.Texel;
  std::string source = "#version 330 core\n";
  // A slotted parameter is a plain global that main fills from the record before the effect's
  // own main runs, so the effect's code keeps its meaning, even where it reuses the name.
  for (size_t i = 0; i < effect.Parameters.size(); ++i) {
    const TKXEffectParameterDecl& parameter = effect.Parameters[i];
    if (texelOf[i] >= 0) {
      // Written without its default value, because the generated main assigns it before any of the
      // effect's code runs.
      source += std::string(GlslTypeName(parameter.Type)) + " " + parameter.Name + ";\n";
      continue;
    }
    source += "uniform " + std::string(GlslTypeName(parameter.Type)) + " " + parameter.Name;
    if (parameter.ArraySize > 0) source += "[" + std::to_string(parameter.ArraySize) + "]";
    if (!parameter.Default.empty()) source += " = " + GlslInitializer(parameter);
    source += ";\n";
  }
  source += std::string("uniform samplerBuffer ") + KXInstanceDataName + ";\n";
  // The pixel program has no instance number: the vertex program hands its record on.
  if (vertex) {
    // The record's position goes to the pixel stage as an integer, which GLSL requires to be flat.
    // Since every vertex of an instance writes the same number, it does not matter which vertex
    // supplies it.
    source += std::string("uniform int ") + KXInstanceOffsetName + ";\n";
    source += "flat out int KXInstanceTexel;\n";
  } else {
    source += "flat in int KXInstanceTexel;\n";
  }
  // Renames the effect's own main so that a generated one can wrap it. The #undef further down
  // must come before the generated main, or that would be renamed too and the program would have
  // no entry point.
  source += "#define main KXEffectMain\n";
  for (const TKXEffectCode& code : effect.SharedCode)
    source += LineDirective(code) + code.Text + "\n";
  const TKXEffectCode& program = vertex ? pass.VertexProgram : pass.PixelProgram;
  source += LineDirective(program) + program.Text + "\n";
  source += "#undef main\nvoid main() {\n";
  // Must be the first statement, as every fetch below starts from this value. With offset 12,
  // stride 6 and instance 2 it is 12 + 2 * 6 = 24, so a parameter at texel 4 of the record is read
  // from texel 28.
  if (vertex)
    source += std::string("  KXInstanceTexel = ") + KXInstanceOffsetName + " + gl_InstanceID * " +
              std::to_string(stride) + ";\n";
  const auto fetch = [](int32_t texel) {
    return std::string("texelFetch(") + KXInstanceDataName + ", KXInstanceTexel + " +
           std::to_string(texel) + ")";
  };
  for (size_t i = 0; i < effect.Parameters.size(); ++i) {
    const int32_t texel = texelOf[i];
    if (texel < 0) continue;
    std::string value;
    // Every parameter starts at a texel of its own; components beyond its type are ignored. A
    // matrix covers four texels in a row, so a slot at 2 occupies 2 to 5.
    switch (effect.Parameters[i].Type) {
      case TKXEffectValueType::Float:
        value = fetch(texel) + ".x";
        break;
      case TKXEffectValueType::Float2:
        value = fetch(texel) + ".xy";
        break;
      case TKXEffectValueType::Float3:
        value = fetch(texel) + ".xyz";
        break;
      case TKXEffectValueType::Float4:
        value = fetch(texel);
        break;
      // Four columns, as glUniformMatrix4fv reads the engine's untransposed matrix.
      case TKXEffectValueType::Float4x4:
        value = "mat4(" + fetch(texel) + ", " + fetch(texel + 1) + ", " + fetch(texel + 2) + ", " +
                fetch(texel + 3) + ")";
        break;
      // Bool, int and texture parameters cannot be slotted; they raise an exception here instead
      // of yielding a program that reads them wrongly.
      default:
        throw EKXException(effect.Parameters[i].Name + " kann nicht je Instanz gelesen werden");
    }
    source += "  " + effect.Parameters[i].Name + " = " + value + ";\n";
  }
  source += "  KXEffectMain();\n}\n";
  return source;
}

std::vector<int32_t> SampledTextures(const TKXEffectFileDecl& effect,
                                     const TKXEffectPassDecl& pass) {
  // Returns the indexes of the texture parameters reachable from main, by following the functions
  // and macros it uses. The result can hold too many: a texture named in an inactive #if branch,
  // or a local variable of the same name, counts as well.
  std::map<std::string, int32_t> textures;
  for (size_t i = 0; i < effect.Parameters.size(); ++i)
    if (effect.Parameters[i].Type == TKXEffectValueType::Texture)
      textures[effect.Parameters[i].Name] = static_cast<int32_t>(i);

  std::vector<int32_t> sampled;
  // The pixel program goes first, so its textures lead the list. Each stage gets its own
  // definitions, because each has its own main, and mixing them would follow the wrong one.
  for (const TKXEffectCode* program : {&pass.PixelProgram, &pass.VertexProgram}) {
    std::vector<TGlslDefinition> definitions;
    for (const TKXEffectCode& code : effect.SharedCode) CollectDefinitions(code.Text, definitions);
    CollectDefinitions(program->Text, definitions);
    // Points into definitions, which must not grow from here on. A multimap is needed because
    // overloads and repeated macros share a name, and all of them are followed.
    std::multimap<std::string, const TGlslDefinition*> byName;
    for (const TGlslDefinition& definition : definitions)
      byName.emplace(definition.Name, &definition);

    std::set<std::string> visited;
    const auto visit = [&](const auto& self, const std::string& name) -> void {
      // Marking the name before descending ends the recursion for macros that mention themselves
      // and visits each helper once per stage.
      if (!visited.insert(name).second) return;
      const auto [first, last] = byName.equal_range(name);
      for (auto it = first; it != last; ++it) {
        for (const std::string& use : it->second->Uses) {
          const auto texture = textures.find(use);
          // A texture is an end point and is listed once, in the order of first mention. If main
          // calls a helper that samples A and then samples B itself, the result is A, B.
          if (texture == textures.end()) {
            self(self, use);
          } else if (std::find(sampled.begin(), sampled.end(), texture->second) == sampled.end()) {
            sampled.push_back(texture->second);
          }
        }
      }
    };
    visit(visit, "main");
  }
  return sampled;
}

// Returns the index of the technique whose string annotation has the value for the selector, 1 to
// 3, or -1 when there is none or the selector is out of range. The annotation's name plays no
// part, and the value must match in case.
int32_t FindSpecialTechnique(const TKXEffectFileDecl& effect, int32_t selector) {
  static const char* const kMarks[] = {"SHADOWGENERATION", "SHADOWMAPPING", "DepthOfField"};
  if (selector < 1 || selector > 3) return -1;
  int32_t found = -1;
  // Runs to the end without stopping at a match, so of several marked techniques the one declared
  // last is returned.
  for (size_t i = 0; i < effect.Techniques.size(); ++i)
    for (const TKXEffectAnnotation& annotation : effect.Techniques[i].Annotations)
      if (annotation.Type == "string" && annotation.Value == kMarks[selector - 1])
        found = static_cast<int32_t>(i);
  return found;
}
