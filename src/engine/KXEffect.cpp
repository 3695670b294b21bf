// Effects: parameter sources, loading, programs, and handing values to the graphics card.
#include "KXEffect.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXRenderState.h"
#include "KXStream.h"
#include "KXTexture.h"

namespace {

// The texture unsampled texture parameters read: plain white, so untextured materials show
// their colour.
uint32_t WhiteTexture() {
  // The texture name is cached in the context it was made in, so each context gets its own on
  // first use. Without a current context the result is 0.
  IKXGLContext* context = KXCurrentContext();
  if (!context) return 0;
  if (context->WhiteTextureName == 0) {
    const uint8_t white[4] = {255, 255, 255, 255};
    // The active unit's binding is put back: the state manager remembers it.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // Only level 0 exists. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so it would not sample as white.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    context->WhiteTextureName = texture;
  }
  return context->WhiteTextureName;
}

std::string ShaderLog(uint32_t object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating zero and is 0 when there is no log. At least one
  // character is reserved, and the loop below strips the terminator and trailing line breaks.
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  if (program)
    glGetProgramInfoLog(object, length, nullptr, log.data());
  else
    glGetShaderInfoLog(object, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

// Picks the source class for a declared type and fills in the declared default. The caller owns
// the result.
std::unique_ptr<TKXEffectParameterSource> SourceFor(const TKXEffectParameterDecl& decl) {
  // An ArraySize of 0 marks a plain parameter, which still needs room for one element.
  const int32_t count = decl.ArraySize > 0 ? decl.ArraySize : 1;
  std::unique_ptr<TKXEffectParameterSource> source;
  switch (decl.Type) {
    case TKXEffectValueType::Bool:
    case TKXEffectValueType::Float:
      source = std::make_unique<TKXEffectSingleSource>(decl.Name, count);
      break;
    case TKXEffectValueType::Int:
      source = std::make_unique<TKXEffectIntegerSource>(decl.Name, count);
      break;
    case TKXEffectValueType::Float2:
      source = std::make_unique<TKXEffectVector2Source>(decl.Name, count);
      break;
    case TKXEffectValueType::Float3:
      source = std::make_unique<TKXEffectVector3Source>(decl.Name, count);
      break;
    case TKXEffectValueType::Float4:
      source = std::make_unique<TKXEffectVector4Source>(decl.Name, count);
      break;
    case TKXEffectValueType::Float4x4:
      source = std::make_unique<TKXEffectMatrixSource>(decl.Name, count);
      break;
    case TKXEffectValueType::Texture:
      // Textures leave early because the numeric defaults below do not apply to them.
      return std::make_unique<TKXEffectTextureSource>(decl.Name, count);
  }
  // The declared default becomes the source's starting value: booleans and integers as int32,
  // the rest as floats.
  const bool integral =
      decl.Type == TKXEffectValueType::Bool || decl.Type == TKXEffectValueType::Int;
  // Copying ends with the shorter of the two: a source of 12 bytes takes three numbers, since for
  // i = 3 the end would be at 16. Bytes without a declared number keep what the source was created
  // with.
  for (size_t i = 0; i < decl.Default.size() && (i + 1) * 4 <= source->Data.size(); ++i) {
    if (integral) {
      // Booleans are stored as int32 as well because CommitChanges uploads them with glUniform1iv.
      const auto v = static_cast<int32_t>(decl.Default[i]);
      std::memcpy(source->Data.data() + i * 4, &v, 4);
    } else {
      const auto v = static_cast<float>(decl.Default[i]);
      std::memcpy(source->Data.data() + i * 4, &v, 4);
    }
  }
  return source;
}

}  // namespace

// --- sources

TKXEffectParameterSource::TKXEffectParameterSource(std::string name, int32_t elementCount,
                                                   int32_t elementSize)
    : Name(std::move(name)),
      ElementCount(elementCount > 0 ? elementCount : 1),
      ElementSize(elementSize),
      Data(static_cast<size_t>(ElementSize) * static_cast<size_t>(ElementCount), 0) {}

TKXEffectParameterSource::~TKXEffectParameterSource() = default;

void TKXEffectParameterSource::ApplyTo(TKXEffect& effect, int32_t index) {
  effect.SetValue(index, Data.data(), DataSize());
}

// The value is raw bytes with no length in front, so the source must already have the element size
// and count it was written with, or everything after it in the stream is read from the wrong
// place.
void TKXEffectParameterSource::ReadValue(TKXStream& stream) {
  stream.ReadBuffer(Data.data(), DataSize());
}

void TKXEffectParameterSource::WriteValue(TKXStream& stream) const {
  stream.WriteBuffer(Data.data(), DataSize());
}

TKXEffectTextureSource::TKXEffectTextureSource(std::string name, int32_t count)
    : TKXEffectParameterSource(std::move(name), count, 4) {}

std::unique_ptr<TKXEffectParameterSource> TKXEffectTextureSource::Clone() const {
  return std::make_unique<TKXEffectTextureSource>(Name, ElementCount);
}

void TKXEffectTextureSource::ApplyTo(TKXEffect& effect, int32_t index) {
  // The effect gets a bare pointer. The reference held by this source is what keeps the texture
  // alive, so the source should not drop it while the effect may still draw with it.
  effect.SetTexture(index, Texture.get());
}

void TKXEffectTextureSource::ReadValue(TKXStream& stream) {
  // Only the name is read; Texture is left as it was and has to be set from the name separately.
  TextureName = ReadString(stream);
}

void TKXEffectTextureSource::WriteValue(TKXStream& stream) const {
  // A texture that is set decides the name. Otherwise the name read earlier is written back, so a
  // source whose texture was not resolved does not lose it.
  WriteString(stream, Texture ? Texture->GetName().Text() : TextureName);
}

// Holds no bytes of its own: the matrix stays with whoever Pointer refers to and is read at the
// moment of applying.
TKXEffectMatrixPointerSource::TKXEffectMatrixPointerSource(std::string name)
    : TKXEffectParameterSource(std::move(name), 1, 0) {
  Data.clear();
}

std::unique_ptr<TKXEffectParameterSource> TKXEffectMatrixPointerSource::Clone() const {
  return std::make_unique<TKXEffectMatrixPointerSource>(Name);
}

void TKXEffectMatrixPointerSource::ApplyTo(TKXEffect& effect, int32_t index) {
  // When inactive or without a matrix nothing is handed over, and the effect keeps the value it
  // had.
  if (Active && Pointer)
    effect.SetValue(index, reinterpret_cast<const uint8_t*>(Pointer), sizeof(TMatrix));
}

TKXEffectParameterManager::TKXEffectParameterManager() {
  auto add = [this](const char* name) {
    auto source = std::make_unique<TKXEffectMatrixPointerSource>(name);
    auto* raw = source.get();
    FSources.push_back(std::move(source));
    // The bare pointer stays good while FSources grows, because the vector moves the unique_ptrs
    // and not the sources they own.
    return raw;
  };
  // An effect parameter is tied to one of these by its exact name when the effect loads, so
  // renaming one here would turn the parameter into an ordinary one owned by the effect.
  FWorld = add("WORLD");
  FView = add("VIEW");
  FProjection = add("PROJECTION");
  FViewProjection = add("VIEWPROJECTION");
}

// Exact comparison in order of adding: of two sources with the same name the later one is not
// found.
TKXEffectParameterSource* TKXEffectParameterManager::Find(std::string_view name) const {
  for (const auto& source : FSources)
    if (source->Name == name) return source.get();
  return nullptr;
}

// Effects look up their shared sources while loading, so a source added here reaches only effects
// loaded afterwards.
void TKXEffectParameterManager::Add(std::unique_ptr<TKXEffectParameterSource> source) {
  FSources.push_back(std::move(source));
}

// --- effect

TKXEffect::TKXEffect(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : TKXResource(factory, name, manual) {}

TKXEffect::~TKXEffect() {
  // Shared and world parameters are left alone, since their sources belong to the parameter
  // manager.
  for (TKXEffectParameter& p : OwnParameters)
    if (p.OwnsSource) delete p.Source;
  IKXGLContext* context = KXCurrentContext();
  if (!context) return;
  // The programs stay linked for the next effect built from the same sources. One of another
  // context names nothing here and goes with its own context.
  for (auto& technique : Techniques)
    for (auto& pass : technique->Passes)
      for (TKXEffectPass* p : {pass.get(), pass->Instanced.get()})
        if (p && p->Program != 0 && p->ProgramContext == context->Serial)
          context->SparePrograms.emplace(std::move(p->ProgramKey), p->Program);
}

// Steps build on each other: the parsed declaration fixes the handles, the value arrays must have
// their size before a source applies its default, and the effect's own parameters must be listed
// before the passes look up their textures. Programs come last, as they need the texture units.
void TKXEffect::LoadData() {
  std::string text;
  std::string sourceName = GetName().Text();
  if (std::shared_ptr<IKXDataLoader> loader = GetLoader()) {
    if (std::string name = loader->SourceName(); !name.empty()) sourceName = std::move(name);
    std::unique_ptr<TKXStream> stream = loader->GetStream();
    std::vector<uint8_t> bytes = ReadBytes(*stream, stream->Size() - stream->Position());
    text.assign(bytes.begin(), bytes.end());
  } else {
    TKXFileSystem* fileSystem = FileSystem();
    if (!fileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
    std::unique_ptr<TKXMemoryStream> file = fileSystem->LoadFile(GetName().Text());
    text.assign(file->Data().begin(), file->Data().end());
  }
  TKXFileSystem* fileSystem = FileSystem();
  // The parser calls back with the path of each further file it needs. A text that came from a
  // loader and asks for none gets by without a file system.
  FDeclaration = ParseEffect(text, sourceName, [fileSystem](const std::string& path) {
    if (!fileSystem) throw EKXException("Kein Dateisystem für " + path);
    std::unique_ptr<TKXMemoryStream> file = fileSystem->LoadFile(path);
    return std::string(file->Data().begin(), file->Data().end());
  });

  const size_t count = FDeclaration.Parameters.size();
  FValues.assign(count, {});
  // Version 0 means never set. The counter is raised before use, so the first real version is 1.
  FVersions.assign(count, 0);
  FTextures.assign(count, nullptr);
  FTextureUnits.assign(count, -1);
  int32_t unit = 0;
  const auto* factory = dynamic_cast<const TKXEffectFactory*>(Factory());
  // With a factory of another class there are no shared sources, and every parameter, even WORLD,
  // becomes the effect's own.
  TKXEffectParameterManager* shared = factory ? factory->Parameters : nullptr;
  for (size_t i = 0; i < count; ++i) {
    const TKXEffectParameterDecl& decl = FDeclaration.Parameters[i];
    const auto handle = static_cast<int32_t>(i);
    if (decl.Type == TKXEffectValueType::Texture) {
      // Units are given out from 0 in order of declaration, so the sixteenth texture gets unit 15
      // and the next one is refused.
      if (unit >= 16) throw EEffectCreate(0, GetName().Text() + ": mehr als 16 Texturen");
      FTextureUnits[i] = unit++;
    }
    // A shared parameter only points at the manager's source, so the manager must outlive its use
    // here. WORLD has its own list because it changes per object, not per frame. No default is
    // applied, so the version stays 0 until the source is first applied.
    if (TKXEffectParameterSource* source = shared ? shared->Find(decl.Name) : nullptr) {
      (decl.Name == "WORLD" ? WorldParameters : SharedParameters)
          .push_back({handle, this, source, false});
      continue;
    }
    std::unique_ptr<TKXEffectParameterSource> source = SourceFor(decl);
    source->ApplyTo(*this, handle);  // the declared default is the value until a material sets one
    // Ownership passes to the list entry; the flag tells the destructor to delete the source.
    OwnParameters.push_back({handle, this, source.release(), true});
  }

  for (size_t t = 0; t < FDeclaration.Techniques.size(); ++t) {
    const TKXEffectTechniqueDecl& decl = FDeclaration.Techniques[t];
    auto technique = std::make_unique<TKXEffectTechnique>();
    technique->Effect = this;
    technique->Handle = static_cast<int32_t>(t);
    technique->Name = decl.Name;
    for (size_t p = 0; p < decl.Passes.size(); ++p) {
      auto pass = std::make_unique<TKXEffectPass>();
      pass->Technique = technique.get();
      pass->Index = static_cast<int32_t>(p);
      // Points into FDeclaration, which therefore must not be reassigned or have its techniques
      // and passes moved while the passes exist.
      pass->Declaration = &decl.Passes[p];
      pass->AlphaBlend = decl.Passes[p].AlphaBlendEnable;
      for (int32_t declared : SampledTextures(FDeclaration, decl.Passes[p])) {
        // A pass lists at most its first two own textures, as positions in OwnParameters and not
        // as handles. Shared textures give -1 and are skipped.
        const int32_t own = OwnIndexOf(declared);
        if (own >= 0 && pass->TextureParameters.size() < 2) pass->TextureParameters.push_back(own);
      }
      technique->Passes.push_back(std::move(pass));
    }
    Techniques.push_back(std::move(technique));
  }
  // Selectors count from 1, slots from 0. A selector without a matching technique leaves a null
  // slot.
  for (int32_t selector = 1; selector <= 3; ++selector) {
    const int32_t index = FindSpecialTechnique(FDeclaration, selector);
    SpecialTechniques[selector - 1] = index >= 0 ? Techniques[index].get() : nullptr;
  }
  // With a graphics context at hand the programs are built now, so errors show at loading.
  if (KXCurrentContext()) Compile();
}

// A handle is the position among all declared parameters, an own index the position among those
// the effect owns. With WORLD shared and declared first, the parameter after it has handle 1 but
// own index 0.
int32_t TKXEffect::OwnIndexOf(int32_t handle) const {
  for (size_t i = 0; i < OwnParameters.size(); ++i)
    if (OwnParameters[i].Handle == handle) return static_cast<int32_t>(i);
  return -1;
}

int32_t TKXEffect::HandleOf(std::string_view name) const {
  for (size_t i = 0; i < FDeclaration.Parameters.size(); ++i)
    if (FDeclaration.Parameters[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

TKXEffectTechnique* TKXEffect::GetValidTechnique() const {
  for (const auto& technique : Techniques)
    if (technique->Valid) return technique.get();
  return nullptr;
}

TKXEffectTechnique* TKXEffect::FindTechnique(std::string_view name) const {
  for (const auto& technique : Techniques)
    if (technique->Name == name) return technique.get();
  return nullptr;
}

TKXEffectTechnique* TKXEffect::GetSpecialTechnique(int32_t selector) const {
  // A selector out of range gives null, just as one the effect has no technique for.
  return selector >= 1 && selector <= 3 ? SpecialTechniques[selector - 1] : nullptr;
}

// Copies the current shared values into the effect; nothing reaches the graphics card until
// CommitChanges, so this has to run before it.
void TKXEffect::ApplySharedParameters() {
  for (TKXEffectParameter& p : SharedParameters) p.Source->ApplyTo(*this, p.Handle);
}

void TKXEffect::ApplyWorldParameters() {
  for (TKXEffectParameter& p : WorldParameters) p.Source->ApplyTo(*this, p.Handle);
}

// The handle is used unchecked as an index, so a -1 from HandleOf must be caught by the caller.
void TKXEffect::SetValue(int32_t handle, const uint8_t* data, int32_t size) {
  std::vector<uint8_t>& value = FValues[handle];
  // Setting the same bytes again keeps the version, which spares an upload in every pass.
  if (static_cast<int32_t>(value.size()) == size && std::memcmp(value.data(), data, size) == 0)
    return;
  value.assign(data, data + size);
  // One counter serves all parameters, so a version is not reused and a simple comparison shows a
  // pass that its copy is out of date.
  FVersions[handle] = ++FVersionCounter;
}

void TKXEffect::SetTexture(int32_t handle, IKXTexture* texture) {
  // The version test lets a first call with null through, so that it counts as set. Later calls
  // with the same pointer change nothing.
  if (FTextures[handle] == texture && FVersions[handle] != 0) return;
  FTextures[handle] = texture;
  FVersions[handle] = ++FVersionCounter;
}

// Passes that already have a program are skipped, so calling this again is cheap and can finish an
// effect that was loaded without a context.
void TKXEffect::Compile() {
  for (auto& technique : Techniques)
    for (auto& pass : technique->Passes)
      if (pass->Program == 0) BuildProgram(*pass);
}

// Makes the program of a pass, taking a spare one with the same key if the context has it and
// linking otherwise, then looks up its uniforms. A stride above 0 selects the instanced form of
// the sources, so the instance fields must be filled in before the call.
void TKXEffect::BuildProgram(TKXEffectPass& pass) {
  const auto build = [&](TKXEffectStage stage) {
    return pass.InstanceStride > 0
               ? BuildInstancedProgramSource(FDeclaration, *pass.Declaration, stage,
                                             pass.InstanceSlots, pass.InstanceStride)
               : BuildProgramSource(FDeclaration, *pass.Declaration, stage);
  };
  const std::string vertex = build(TKXEffectStage::Vertex);
  const std::string pixel = build(TKXEffectStage::Pixel);
  // The sampler units are set on the program, so they belong to what it was built from.
  std::string key = vertex;
  // The zero characters mark where one source ends; without them "ab" with "c" and "a" with "bc"
  // would give the same key.
  key += '\0';
  key += pixel;
  key += '\0';
  // Adding one turns the -1 of a parameter without a unit into 0 and units 0 to 15 into 1 to 16.
  for (int32_t unit : FTextureUnits) key += static_cast<char>(unit + 1);
  uint32_t program = 0;
  IKXGLContext* context = KXCurrentContext();
  if (context) {
    if (auto spare = context->SparePrograms.find(key); spare != context->SparePrograms.end()) {
      program = spare->second;
      // A spare program is taken out of the store because uniform values live in the program: two
      // passes sharing one would overwrite each other's values unnoticed.
      context->SparePrograms.erase(spare);
    }
  }
  // Linking can throw. The pass is changed only after it, so a failed pass keeps Program at 0.
  if (program == 0) program = LinkProgram(vertex, pixel, pass);
  pass.Program = program;
  pass.ProgramKey = std::move(key);
  pass.ProgramContext = context ? context->Serial : 0;
  pass.Locations.assign(FDeclaration.Parameters.size(), -1);
  // Nothing counts as uploaded yet: a program taken over from a freed effect still holds that
  // effect's values.
  pass.UploadedVersions.assign(FDeclaration.Parameters.size(), NotUploaded);
  // glUniform calls write to the program in use, so it has to be current while the sampler units
  // are set.
  glUseProgram(program);
  for (size_t i = 0; i < FDeclaration.Parameters.size(); ++i) {
    // The location is -1 for a parameter the linked program does not use; CommitChanges skips
    // those.
    pass.Locations[i] = glGetUniformLocation(program, FDeclaration.Parameters[i].Name.c_str());
    if (FTextureUnits[i] >= 0 && pass.Locations[i] >= 0)
      glUniform1i(pass.Locations[i], FTextureUnits[i]);
  }
  if (pass.InstanceStride > 0) {
    const GLint data = glGetUniformLocation(program, KXInstanceDataName);
    if (data >= 0) glUniform1i(data, pass.InstanceUnit);
    pass.InstanceOffsetLocation = glGetUniformLocation(program, KXInstanceOffsetName);
  }
  glUseProgram(0);
}

TKXEffectPass* TKXEffect::InstancedPass(TKXEffectPass& pass) {
  if (pass.InstancedTried) return pass.Instanced.get();
  // Set before anything can fail, so a pass that cannot be instanced is not compiled again for
  // each draw.
  pass.InstancedTried = true;
  auto instanced = std::make_unique<TKXEffectPass>();
  instanced->Technique = pass.Technique;
  instanced->Index = pass.Index;
  instanced->AlphaBlend = pass.AlphaBlend;
  instanced->TextureParameters = pass.TextureParameters;
  instanced->Declaration = pass.Declaration;
  int32_t textures = 0;
  for (int32_t unit : FTextureUnits) textures += unit >= 0 ? 1 : 0;
  if (textures >= 16) return nullptr;  // no unit left for the records
  // Textures hold the units from 0 up, so their number is the first free one: with three textures
  // on 0 to 2 the records are read through unit 3.
  instanced->InstanceUnit = textures;
  const auto isShared = [this](int32_t handle) {
    for (const TKXEffectParameter& p : SharedParameters)
      if (p.Handle == handle) return true;
    return false;
  };
  int32_t texel = 0;
  for (size_t i = 0; i < FDeclaration.Parameters.size(); ++i) {
    const TKXEffectParameterDecl& decl = FDeclaration.Parameters[i];
    const auto handle = static_cast<int32_t>(i);
    if (isShared(handle)) continue;  // the same for the whole frame
    const bool perInstance = decl.ArraySize == 0 && decl.Type != TKXEffectValueType::Bool &&
                             decl.Type != TKXEffectValueType::Int &&
                             decl.Type != TKXEffectValueType::Texture;
    if (!perInstance) {
      // Arrays, booleans, integers and textures stay uniforms, which hold one value per draw call,
      // so objects drawn together must agree on all parameters listed here.
      instanced->UniformParameters.push_back(handle);
      continue;
    }
    instanced->InstanceSlots.push_back({handle, texel});
    // A record is a row of texels of four floats. A matrix at 0 followed by a Float3 and a Float
    // puts these at 4 and 5, which gives a stride of 6 texels or 24 floats.
    texel += decl.Type == TKXEffectValueType::Float4x4 ? 4 : 1;
  }
  if (texel == 0) return nullptr;  // nothing tells the instances apart: nothing to gain
  instanced->InstanceStride = texel;
  try {
    BuildProgram(*instanced);
  } catch (const EKXException&) {
    // A program this compiler refuses (too many inputs, say) is no error of the effect: its
    // objects are drawn one by one.
    return nullptr;
  }
  pass.Instanced = std::move(instanced);
  return pass.Instanced.get();
}

// Fills one object's record in the layout InstancedPass laid down. The record needs room for
// InstanceStride times four floats.
void TKXEffect::WriteInstance(const TKXEffectPass& instanced, const TMatrix& world,
                              float* record) const {
  for (const TKXEffectInstanceSlot& slot : instanced.InstanceSlots) {
    float* out = record + static_cast<ptrdiff_t>(slot.Texel) * 4;
    const TKXEffectParameterDecl& decl = FDeclaration.Parameters[slot.Parameter];
    const size_t floats = static_cast<size_t>(EffectValueComponents(decl.Type));
    bool isWorld = false;
    for (const TKXEffectParameter& p : WorldParameters)
      isWorld = isWorld || p.Handle == slot.Parameter;
    // The world matrix comes from the argument and not from the stored values, so records for many
    // objects can be written without applying WORLD for each.
    if (isWorld) {
      std::memcpy(out, &world, sizeof(TMatrix));
      continue;
    }
    const std::vector<uint8_t>& value = FValues[slot.Parameter];
    // Clears the whole slot first, so a Float3 leaves 0 in its fourth float and not whatever the
    // buffer held.
    std::fill(out, out + (floats == 16 ? 16 : 4), 0.0f);
    if (value.size() >= floats * 4) {
      std::memcpy(out, value.data(), floats * 4);
    } else {
      // Never set: what the uniform's initializer would have given.
      for (size_t k = 0; k < floats && k < decl.Default.size(); ++k)
        out[k] = static_cast<float>(decl.Default[k]);
    }
  }
}

uint32_t TKXEffect::LinkProgram(const std::string& vertex, const std::string& pixel,
                                const TKXEffectPass& pass) const {
  const uint32_t program = glCreateProgram();
  for (const std::string* source : {&vertex, &pixel}) {
    const uint32_t shader =
        glCreateShader(source == &vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* text = source->c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      const std::string log = ShaderLog(shader, false);
      glDeleteShader(shader);
      // Frees a vertex shader attached in the round before as well, since that one is already
      // marked for deletion.
      glDeleteProgram(program);
      throw EEffectCreate(-1, GetName().Text() + " (" + pass.Technique->Name + "): " + log);
    }
    glAttachShader(program, shader);
    glDeleteShader(shader);  // freed with the program
  }
  // Attribute locations take effect only at linking, so they are bound before it. Using the
  // position in the name list gives every program the same numbering.
  for (size_t i = 0; i < KXEffectAttributeNames.size(); ++i)
    glBindAttribLocation(program, static_cast<GLuint>(i),
                         std::string(KXEffectAttributeNames[i]).c_str());
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    const std::string log = ShaderLog(program, true);
    glDeleteProgram(program);
    throw EEffectCreate(-1, GetName().Text() + " (" + pass.Technique->Name + "): " + log);
  }
  return program;
}

void TKXEffect::BeginPass(TKXEffectPass& pass, TKXRenderStateManager& state) {
  // Builds the program if loading had no context for it. This must come before UseProgram, because
  // BuildProgram ends with no program in use.
  if (pass.Program == 0) BuildProgram(pass);
  const TKXEffectPassDecl& decl = *pass.Declaration;
  state.UseProgram(pass.Program);
  state.SetBlend(decl.AlphaBlendEnable, decl.SrcBlend, decl.DestBlend);
  state.SetDepth(decl.ZEnable, decl.ZWriteEnable);
  state.SetCull(decl.CullMode);
}

// Sends the pass what changed since its last upload. It relies on BeginPass having run for the
// same pass, which fills in the locations and puts the program in use.
void TKXEffect::CommitChanges(TKXEffectPass& pass, TKXRenderStateManager& state) {
  for (size_t i = 0; i < FDeclaration.Parameters.size(); ++i) {
    const int32_t location = pass.Locations[i];
    if (location < 0) continue;
    const TKXEffectParameterDecl& decl = FDeclaration.Parameters[i];
    if (decl.Type == TKXEffectValueType::Texture) {
      IKXTexture* texture = FTextures[i];
      const uint32_t name = texture ? texture->GetTexture() : 0;
      // Textures are bound on every call without a version check, because texture units are common
      // to all effects and another pass may have bound something else there.
      state.BindTexture(FTextureUnits[i], name != 0 ? name : WhiteTexture());
      continue;
    }
    // Versions are kept per pass since each program stores its own uniform values; a value
    // uploaded for one pass is still missing in the next.
    if (pass.UploadedVersions[i] == FVersions[i]) continue;
    pass.UploadedVersions[i] = FVersions[i];
    const std::vector<uint8_t>& value = FValues[i];
    const int32_t count = decl.ArraySize > 0 ? decl.ArraySize : 1;
    const auto* floats = reinterpret_cast<const GLfloat*>(value.data());
    const auto* ints = reinterpret_cast<const GLint*>(value.data());
    // Every component takes four bytes: an array of two Float3 needs 2 * 4 * 3 = 24.
    const size_t needed = static_cast<size_t>(count) * 4 *
                          static_cast<size_t>(std::max(EffectValueComponents(decl.Type), 1));
    if (value.size() < needed) continue;  // never set: the program keeps its initializer
    switch (decl.Type) {
      case TKXEffectValueType::Bool:
      case TKXEffectValueType::Int:
        glUniform1iv(location, count, ints);
        break;
      case TKXEffectValueType::Float:
        glUniform1fv(location, count, floats);
        break;
      case TKXEffectValueType::Float2:
        glUniform2fv(location, count, floats);
        break;
      case TKXEffectValueType::Float3:
        glUniform3fv(location, count, floats);
        break;
      case TKXEffectValueType::Float4:
        glUniform4fv(location, count, floats);
        break;
      // Row-vector matrices go up untransposed; the programs write M * v.
      case TKXEffectValueType::Float4x4:
        glUniformMatrix4fv(location, count, GL_FALSE, floats);
        break;
      case TKXEffectValueType::Texture:
        break;
    }
  }
}
