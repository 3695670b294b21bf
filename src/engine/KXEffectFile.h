// Effect files read from text, and the GLSL programs their passes compile to (docs/effects.md).
// An effect holds parameters, shared GLSL code and techniques of passes with render states.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class TKXEffectValueType { Bool, Int, Float, Float2, Float3, Float4, Float4x4, Texture };

// Scalars in one element: 1 for Bool, Int and Float, 2 to 4 for the vectors, 16 for Float4x4,
// 0 for Texture.
int32_t EffectValueComponents(TKXEffectValueType type);

// Blend factors and cull modes carry the Direct3D numbers the rest of the engine knows.
enum TKXEffectBlend : int32_t {
  ebZero = 1,
  ebOne = 2,
  ebSrcColor = 3,
  ebInvSrcColor = 4,
  ebSrcAlpha = 5,
  ebInvSrcAlpha = 6,
  ebDestAlpha = 7,
  ebInvDestAlpha = 8,
  ebDestColor = 9,
  ebInvDestColor = 10
};
// Which winding is culled: CW culls clockwise triangles, CCW counter-clockwise ones.
enum TKXEffectCull : int32_t { ecNone = 1, ecCW = 2, ecCCW = 3 };

// The vertex inputs a program may declare; the index is the attribute location the engine binds.
inline constexpr std::array<std::string_view, 16> KXEffectAttributeNames = {
    "POSITION",  "BLENDWEIGHT",  "NORMAL",    "COLOR0",    "COLOR1",    "TANGENT",
    "BINORMAL",  "BLENDINDICES", "TEXCOORD0", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3",
    "TEXCOORD4", "TEXCOORD5",    "TEXCOORD6", "TEXCOORD7"};

// Every declaration remembers where it stands: File indexes TKXEffectFileDecl::Files, Line is
// 1-based.
struct TKXEffectAnnotation {
  std::string Type;  // string, int, float or bool
  std::string Name;
  std::string Value;  // a string's characters; a number as written (with its sign); true/false
};

struct TKXEffectParameterDecl {
  std::string Name;
  TKXEffectValueType Type = TKXEffectValueType::Float;
  int32_t ArraySize = 0;  // 0: not an array
  // Empty, or every scalar of every element (matrices in the engine's memory order); bools as
  // 0/1.
  std::vector<double> Default;
  std::vector<TKXEffectAnnotation> Annotations;
  int32_t File = 0;
  int32_t Line = 0;
};

// A glsl { } block: the text between its braces, and where that text starts.
struct TKXEffectCode {
  std::string Text;
  int32_t File = 0;
  int32_t Line = 0;
};

struct TKXEffectPassDecl {
  std::string Name;  // may be empty
  bool AlphaBlendEnable = false;
  TKXEffectBlend SrcBlend = ebOne;
  TKXEffectBlend DestBlend = ebZero;
  bool ZEnable = true;
  bool ZWriteEnable = true;
  TKXEffectCull CullMode = ecCCW;
  TKXEffectCode VertexProgram;
  TKXEffectCode PixelProgram;
  std::vector<TKXEffectAnnotation> Annotations;
  int32_t File = 0;
  int32_t Line = 0;
};

struct TKXEffectTechniqueDecl {
  std::string Name;
  std::vector<TKXEffectAnnotation> Annotations;
  std::vector<TKXEffectPassDecl> Passes;  // at least one
  int32_t File = 0;
  int32_t Line = 0;
};

// Everything in declaration order; included files contribute at the place of their #include.
struct TKXEffectFileDecl {
  std::vector<std::string> Files;  // [0] the effect itself, then each included file's path
  std::vector<TKXEffectParameterDecl> Parameters;
  std::vector<TKXEffectCode> SharedCode;
  std::vector<TKXEffectTechniqueDecl> Techniques;
};

// Reads an effect. fileName names it in messages and is the base of relative includes:
// loadInclude gets the included file's virtual path ("Game:\Effekte\Common.fxh") and returns its
// text or throws. Every error raises EKXException "file:line: message".
TKXEffectFileDecl ParseEffect(
    const std::string& text, const std::string& fileName,
    const std::function<std::string(const std::string& path)>& loadInclude);

enum class TKXEffectStage { Vertex, Pixel };

// The complete GLSL 330 source of one program of a pass: the version line, one uniform per
// parameter (with its default as initializer), the shared code, the pass's own program. #line
// directives make compiler messages name the effect's lines, with the index into Files as the
// source string number.
std::string BuildProgramSource(const TKXEffectFileDecl& effect, const TKXEffectPassDecl& pass,
                               TKXEffectStage stage);

// Where one parameter lies in an instance record of instanced drawing: Texel counts RGBA float
// texels from the record's start (a matrix takes four, anything else one).
struct TKXEffectInstanceSlot {
  int32_t Parameter;  // index into Parameters
  int32_t Texel;
};

// The sampler and offset uniforms instanced programs read their records through.
inline constexpr const char* KXInstanceDataName = "KXInstanceData";
inline constexpr const char* KXInstanceOffsetName = "KXInstanceOffset";

// The program of a pass drawn many times at once: the parameters in slots are no uniforms but are
// read from the instance's record of stride texels in the buffer texture KXInstanceData, starting
// at texel KXInstanceOffset + gl_InstanceID * stride; everything else as BuildProgramSource. The
// effect's own code is left as written: each slotted name is a global that a main of the engine's
// fills from the record before it calls the effect's main.
std::string BuildInstancedProgramSource(const TKXEffectFileDecl& effect,
                                        const TKXEffectPassDecl& pass, TKXEffectStage stage,
                                        const std::vector<TKXEffectInstanceSlot>& slots,
                                        int32_t stride);

// The texture parameters (indexes into Parameters) a pass samples, in order of first use: the
// pixel program's, then those only the vertex program reads. Follows main and the functions and
// macros it calls through the pass's program and the shared code; functions never called do not
// count.
std::vector<int32_t> SampledTextures(const TKXEffectFileDecl& effect,
                                     const TKXEffectPassDecl& pass);

// The technique (index into Techniques) that a string annotation marks for selector 1
// "SHADOWGENERATION", 2 "SHADOWMAPPING" or 3 "DepthOfField"; the last one marked wins, -1 when
// none is.
int32_t FindSpecialTechnique(const TKXEffectFileDecl& effect, int32_t selector);
