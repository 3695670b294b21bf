// The renderer: render targets with viewports, cameras, the render queue and its sort, the state
// manager that issues only changed graphics state, and render windows (over a host window's
// context, or headless into a framebuffer object).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXArray.h"
#include "KXBoundingGeometry.h"
#include "KXImage.h"
#include "KXNode.h"

class IKXGLContext;
class IKXMaterial;
class TKXEffectPass;
class TKXEffectTechnique;
class TKXRenderPrimitive;
struct TKXBuffer;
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

struct TKXRenderQueueEntry {
  TKXRenderPrimitive* Primitive;
  float Distance;
  TKXEffectPass* Pass;
  int32_t Order;
};

struct TKXRenderQueueGroup {
  int32_t Count;
  int32_t First;
  float Key;
};

// Opaque entries grouped by technique and material, transparent ones back to front. The records
// are kept from frame to frame; clearing only resets the counts.
class TKXRenderQueue {
 public:
  void Clear(uint8_t techniqueSelector);
  // Adds one entry per pass of the technique the primitive's material uses for the selector.
  void Add(TKXRenderPrimitive* primitive, float distance);
  void Sort();
  const TKXRenderQueueEntry* First();
  const TKXRenderQueueEntry* Next();

  int32_t OpaqueCount() const { return static_cast<int32_t>(FOpaque.size()); }
  int32_t TransparentCount() const { return static_cast<int32_t>(FTransparent.size()); }
  uint8_t TechniqueSelector = 0;

 private:
  std::vector<TKXRenderQueueEntry> FOpaque;
  std::vector<TKXRenderQueueGroup> FGroups;
  std::vector<TKXRenderQueueEntry> FTransparent;
  std::vector<TKXRenderQueueEntry> FSorted;  // the opaque entries in group order
  size_t FCursor = 0;
};

// Sees everything through identity matrices.
class TKXNullCamera : public TKXSceneCamera {
 public:
  TKXNullCamera() : TKXSceneCamera(nullptr) {}
  const TMatrix* GetView() override { return &FIdentity; }
  const TMatrix* GetProjection() override { return &FIdentity; }
  const TMatrix* GetViewProjection() override { return &FIdentity; }
  bool IsBoxVisible(const TKXBoundingBox&) override { return true; }

 private:
  TMatrix FIdentity = IdentityMatrix();
};

// A camera object on a scene node: the view follows the node's world pose.
class TKXCamera : public TKXSceneCamera {
 public:
  explicit TKXCamera(TKXSceneNode* node);

  void SetPerspective(float fieldOfView, float nearPlane, float farPlane);
  void SetOrthographic(float nearPlane, float farPlane, float height);
  void SetAspect(float width, float height);
  void SetFieldOfView(float value);
  void SetOrthoHeight(float value);
  void SetScale(float x, float y);
  void SetOffset(float x, float y);

  const TMatrix* GetView() override;
  const TMatrix* GetProjection() override;
  const TMatrix* GetViewProjection() override;
  // Treats the box as axis-aligned; empty boxes count as visible.
  bool IsBoxVisible(const TKXBoundingBox& box) override;
  const TPlane* FrustumPlanes();
  // How often the matrices were rebuilt (to check that an unchanged camera rebuilds nothing).
  int32_t Rebuilds = 0;

  bool Perspective = true;
  float FieldOfView = 0.6283185f;
  float Aspect = 1;
  float NearPlane = 1;
  float FarPlane = 5000;
  float OrthoHeight = 200;
  float ScaleX = 1, ScaleY = 1, OffsetX = 0, OffsetY = 0;

 private:
  void UpdateMatrices();

  bool FViewDirty = true;
  bool FProjectionDirty = true;
  TVector3 FLastPosition{};
  TQuaternion FLastOrientation{};
  TMatrix FView = IdentityMatrix();
  TMatrix FProjection = IdentityMatrix();
  TMatrix FViewProjection = IdentityMatrix();
  TPlane FPlanes[6] = {};
};

class TKXRenderTarget;

class TKXViewport {
 public:
  // Targets make their viewports (TKXRenderTarget::AddViewport).
  TKXViewport(TKXRenderTarget* target, float left, float top, float width, float height);
  void SetRect(float left, float top, float width, float height);
  // Recomputes the pixel rectangle from the target's size.
  void UpdatePixels();

  TKXRenderTarget* Target;
  bool Enabled = true;
  TKXScene* Scene = nullptr;
  TKXSceneCamera* Camera = nullptr;
  float Left, Top, Width, Height;
  int32_t PixelX = 0, PixelY = 0, PixelWidth = 0, PixelHeight = 0;
  int32_t ClearFlags = 3;            // 1 colour, 2 depth
  uint32_t ClearColor = 0xFF000000;  // ARGB
};

class TKXRenderer;

class TKXRenderTarget {
 public:
  TKXRenderTarget() = default;
  virtual ~TKXRenderTarget();
  TKXRenderTarget(const TKXRenderTarget&) = delete;
  TKXRenderTarget& operator=(const TKXRenderTarget&) = delete;

  void AddChild(std::unique_ptr<TKXRenderTarget> child);
  // A new viewport over the given fractions of the target, owned by the target.
  TKXViewport* AddViewport(float left, float top, float width, float height);
  // Draws the child targets, then every enabled viewport.
  virtual void Render(TKXRenderer& renderer);
  virtual uint32_t Framebuffer() const = 0;

  TKXRenderTarget* Parent = nullptr;
  std::vector<std::unique_ptr<TKXRenderTarget>> Children;
  std::vector<std::unique_ptr<TKXViewport>> Viewports;
  int32_t Width = 0;
  int32_t Height = 0;
};

// A window's drawable, through the context the host window gives.
class TKXRenderWindow : public TKXRenderTarget {
 public:
  explicit TKXRenderWindow(IKXGLContext& context);
  // Follows the window's size, renders and shows the frame.
  void RenderFrame(TKXRenderer& renderer);
  uint32_t Framebuffer() const override;
  // Takes the new size from the context and recomputes the viewports' pixels.
  void CheckSize();
  // The pick ray of the viewport's camera through the client pixel (x, y).
  bool GetCursorRay(TKXViewport& viewport, int32_t x, int32_t y, TVector3& origin,
                    TVector3& direction);
  // The last frame as an RGBA image, top row first.
  TKXImage ReadPixels();

 protected:
  IKXGLContext& FContext;
};

// Drawing without a window: a framebuffer object of fixed size on a current context.
class TKXOffscreenRenderWindow : public TKXRenderWindow {
 public:
  TKXOffscreenRenderWindow(IKXGLContext& context, int32_t width, int32_t height);
  ~TKXOffscreenRenderWindow() override;
  uint32_t Framebuffer() const override { return FFramebuffer; }
  void Resize(int32_t width, int32_t height);

 private:
  void Release();

  uint32_t FFramebuffer = 0;
  uint32_t FColor = 0;
  uint32_t FDepth = 0;
};

class TKXRenderer {
 public:
  TKXRenderer();
  ~TKXRenderer();

  // One viewport's frame: collect, sort, clear, draw in queue order.
  void RenderViewport(TKXViewport& viewport);
  void DrawEntry(const TKXRenderQueueEntry& entry);

  TKXRenderQueue Queue;
  TKXRenderStateManager State;
  // The texture-filter level in use (the adapter's chosen level); linear without anisotropy by
  // default.
  int32_t MinFilter = 2, MagFilter = 2, MipFilter = 2, MaxAnisotropy = 1;
  TKXNullCamera NullCamera;
  TMatrix WorldMatrix = IdentityMatrix();
  TMatrix View = IdentityMatrix();
  TMatrix Projection = IdentityMatrix();
  TMatrix ViewProjection = IdentityMatrix();
};

// Saves an image as a screenshot; the format follows the extension (.bmp, .jpg/.jpeg, .png).
void SaveScreenshot(const TKXImage& image, const std::string& realPath);
