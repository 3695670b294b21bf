// The render state manager: remembers the graphics state last set so that setting it again costs
// nothing, and counts what reached the graphics card.
#pragma once

#include <cstdint>

class IKXMaterial;
class TKXEffectPass;
class TKXEffectTechnique;
struct TKXVertexGeometry;
struct TKXIndexGeometry;

// What the state manager actually sent to the graphics card in the current frame.
struct TKXRenderStats {
  int32_t DrawCalls = 0;
  int32_t MaterialApplications = 0;  // materials that differed from the one before
  int32_t TechniqueSwitches = 0;
  int32_t PassSwitches = 0;
  int32_t StateChanges = 0;  // program, blend, depth, cull, texture, buffer and target changes
};

// Remembers the graphics state last set so that setting it again costs nothing.
class TKXRenderStateManager {
 public:
  void SetFramebuffer(uint32_t framebuffer);
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
  void UseProgram(uint32_t program);
  void SetBlend(bool enabled, int32_t source, int32_t destination);
  void SetDepth(bool test, bool write);
  void SetCull(int32_t mode);
  void BindTexture(int32_t unit, uint32_t texture);
  // Switches technique and pass as needed and lets the material set its values.
  void Apply(IKXMaterial* material, TKXEffectPass* pass);
  void BindGeometry(TKXVertexGeometry* vertices, TKXIndexGeometry* indices);
  // Ends the current pass and technique and forgets every remembered state.
  void EndFrame();
  // The texture filtering of all 16 units (filter values 1 point, 2 linear, 3 anisotropic).
  void SetSamplers(int32_t minFilter, int32_t magFilter, int32_t mipFilter, int32_t maxAnisotropy);

  TKXRenderStats Stats;

 private:
  void Forget();

  uint32_t FFramebuffer = UINT32_MAX;
  int32_t FViewport[4] = {-1, -1, -1, -1};
  uint32_t FProgram = UINT32_MAX;
  int32_t FBlend[3] = {-1, -1, -1};
  int32_t FDepth[2] = {-1, -1};
  int32_t FCull = -1;
  uint32_t FTextures[16] = {};
  bool FTexturesKnown = false;
  IKXMaterial* FMaterial = nullptr;
  TKXEffectTechnique* FTechnique = nullptr;
  TKXEffectPass* FPass = nullptr;
  TKXVertexGeometry* FVertices = nullptr;
  std::vector<uint32_t> FStreamBuffers;
  uint32_t FIndexBuffer = UINT32_MAX;
  uint32_t FVertexArray = 0;
  uint32_t FSamplers[16] = {};
  int32_t FSamplerSettings[4] = {-1, -1, -1, -1};
};
