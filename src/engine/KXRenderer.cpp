// Render state manager, renderer and render windows on OpenGL.
#include "KXRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "KXEffect.h"
#include "KXException.h"
#include "KXGLContext.h"
#include "KXHashString.h"
#include "KXMaterial.h"
#include "KXMathUtils.h"
#include "KXMesh.h"
#include "KXRenderPrimitive.h"
#include "KXStream.h"

namespace {

// Draws frames with OpenGL. RenderFrame makes the context current and renders the target tree;
// RenderViewport fills and sorts the queue, clears its rectangle, then draws entries singly or
// lets Gather collect matching neighbours into one instanced draw. The state manager filters out
// repeated settings, but its memory lasts for one viewport only, since each ends with EndFrame.
// Offscreen windows bring their own framebuffer, and ReadPixels with SaveScreenshot turns a result
// into an image file.
GLenum BlendFactor(int32_t d3d) {
  switch (d3d) {
    case ebZero:
      return GL_ZERO;
    case ebOne:
      return GL_ONE;
    case ebSrcColor:
      return GL_SRC_COLOR;
    case ebInvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case ebSrcAlpha:
      return GL_SRC_ALPHA;
    case ebInvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case ebDestAlpha:
      return GL_DST_ALPHA;
    case ebInvDestAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    case ebDestColor:
      return GL_DST_COLOR;
    case ebInvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
    // An unknown factor counts as one, leaving that side of the blend unscaled.
    default:
      return GL_ONE;
  }
}

// Attribute location of a vertex element: the effect programs' fixed input slots.
int32_t AttributeLocation(const TKXVertexElement& element) {
  switch (element.Usage) {
    case duPosition:
      // A result of -1 makes BindGeometry skip the element.
      return element.UsageIndex == 0 ? 0 : -1;
    case duBlendWeight:
      return 1;
    case duNormal:
      return 2;
    case duColor:
      return element.UsageIndex <= 1 ? 3 + element.UsageIndex : -1;
    case duTangent:
      return 5;
    case duBinormal:
      return 6;
    case duBlendIndices:
      return 7;
    case duTexCoord:
      // Texture coordinates 0 to 7 take slots 8 to 15, the last of the 16 slots BindGeometry
      // manages.
      return element.UsageIndex <= 7 ? 8 + element.UsageIndex : -1;
    default:
      return -1;
  }
}

// Gives the arguments for glVertexAttribPointer. Normalized integers reach the shader scaled to
// 0..1 or -1..1; the others arrive as plain numbers converted to float, so a dtUByte4 byte of 255
// becomes 255.0.
void AttributeFormat(uint8_t type, GLint& size, GLenum& glType, GLboolean& normalized) {
  normalized = GL_FALSE;
  switch (type) {
    case dtFloat1:
      size = 1;
      glType = GL_FLOAT;
      break;
    case dtFloat2:
      size = 2;
      glType = GL_FLOAT;
      break;
    case dtFloat3:
      size = 3;
      glType = GL_FLOAT;
      break;
    case dtFloat4:
      size = 4;
      glType = GL_FLOAT;
      break;
    // A D3D colour is B, G, R, A in memory.
    case dtD3DColor:
      // GL accepts GL_BGRA in place of a component count to swap red and blue while reading; it
      // then requires normalized values.
      size = GL_BGRA;
      glType = GL_UNSIGNED_BYTE;
      normalized = GL_TRUE;
      break;
    case dtUByte4:
      size = 4;
      glType = GL_UNSIGNED_BYTE;
      break;
    case dtShort2:
      size = 2;
      glType = GL_SHORT;
      break;
    case dtShort4:
      size = 4;
      glType = GL_SHORT;
      break;
    case dtUByte4N:
      size = 4;
      glType = GL_UNSIGNED_BYTE;
      normalized = GL_TRUE;
      break;
    case dtShort2N:
      size = 2;
      glType = GL_SHORT;
      normalized = GL_TRUE;
      break;
    case dtShort4N:
      size = 4;
      glType = GL_SHORT;
      normalized = GL_TRUE;
      break;
    case dtUShort2N:
      size = 2;
      glType = GL_UNSIGNED_SHORT;
      normalized = GL_TRUE;
      break;
    case dtUShort4N:
      size = 4;
      glType = GL_UNSIGNED_SHORT;
      normalized = GL_TRUE;
      break;
    case dtFloat16_2:
      size = 2;
      glType = GL_HALF_FLOAT;
      break;
    case dtFloat16_4:
      size = 4;
      glType = GL_HALF_FLOAT;
      break;
    // Every type not listed above is read as a packed 10-10-10-2 value.
    default:
      size = 4;
      glType = GL_UNSIGNED_INT_2_10_10_10_REV;
      normalized = GL_TRUE;
      break;
  }
}

void ReleaseBuffer(uint32_t handle) {
  // Deleting needs a current context; without one the handle is simply left.
  if (KXCurrentContext()) glDeleteBuffers(1, &handle);
}

// The buffer object of a buffer, created or refreshed from its bytes when needed.
uint32_t BufferObject(TKXBuffer& buffer, GLenum target) {
  TKXBuffer::ReleaseHandle = &ReleaseBuffer;
  if (buffer.Handle == 0) glGenBuffers(1, &buffer.Handle);
  glBindBuffer(target, buffer.Handle);
  // The version is stored plus one: after uploading version 0 the handle holds 1, so a stored 0
  // can never pass for an upload of version 0.
  if (buffer.HandleVersion != buffer.Version + 1) {
    glBufferData(target, static_cast<GLsizeiptr>(buffer.Data.size()), buffer.Data.data(),
                 buffer.Usage & 0x200 ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    buffer.HandleVersion = buffer.Version + 1;
  }
  return buffer.Handle;
}

GLenum PrimitiveMode(int32_t type) {
  switch (type) {
    case 1:
      return GL_POINTS;
    case 2:
      return GL_LINES;
    case 3:
      return GL_LINE_STRIP;
    case 5:
      return GL_TRIANGLE_STRIP;
    case 6:
      return GL_TRIANGLE_FAN;
    default:
      return GL_TRIANGLES;
  }
}

// A primitive's world matrices, drawn or batched alike; one without any stands at the origin.
std::span<const TMatrix> WorldMatricesOf(TKXRenderPrimitive& primitive) {
  // Static, because the returned span points at it after the function has returned.
  static const TMatrix identity = IdentityMatrix();
  const TMatrix* matrices = nullptr;
  int32_t count = 0;
  primitive.GetWorldMatrices(matrices, count);
  // A span over the primitive's own matrices is borrowed, so it must be used before the primitive
  // changes them.
  if (count <= 0) return {&identity, 1};
  return {matrices, static_cast<size_t>(count)};
}

// One draw of the bound geometry, instances times (1: a plain draw).
void DrawGeometry(GLenum mode, const TKXVertexGeometry& vertices, const TKXIndexGeometry* indices,
                  GLsizei instances) {
  if (indices && indices->IndexBuffer) {
    // Any index size other than 4 is drawn as 16-bit.
    const GLenum type = indices->IndexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // With an index buffer bound, GL takes a byte offset in the form of a pointer: StartIndex 6
    // with 2-byte indices gives 12. StartVertex is then added to every index that is read.
    const void* first = reinterpret_cast<const void*>(static_cast<uintptr_t>(indices->StartIndex) *
                                                      indices->IndexSize);
    if (instances == 1)
      glDrawElementsBaseVertex(mode, indices->IndexCount, type, first, vertices.StartVertex);
    else
      glDrawElementsInstancedBaseVertex(mode, indices->IndexCount, type, first, instances,
                                        vertices.StartVertex);
  } else if (instances == 1) {
    glDrawArrays(mode, vertices.StartVertex, vertices.VertexCount);
  } else {
    glDrawArraysInstanced(mode, vertices.StartVertex, vertices.VertexCount, instances);
  }
}

}  // namespace

// --- state manager

void TKXRenderStateManager::SetFramebuffer(uint32_t framebuffer) {
  // The unknown value is UINT32_MAX rather than 0, because 0 names a real framebuffer and must
  // still be bound the first time.
  if (framebuffer == FFramebuffer) return;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  FFramebuffer = framebuffer;
  ++Stats.StateChanges;
}

void TKXRenderStateManager::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (FViewport[0] == x && FViewport[1] == y && FViewport[2] == width && FViewport[3] == height)
    return;
  glViewport(x, y, width, height);
  FViewport[0] = x;
  FViewport[1] = y;
  FViewport[2] = width;
  FViewport[3] = height;
  ++Stats.StateChanges;
}

void TKXRenderStateManager::UseProgram(uint32_t program) {
  if (program == FProgram) return;
  glUseProgram(program);
  FProgram = program;
  ++Stats.StateChanges;
}

void TKXRenderStateManager::SetBlend(bool enabled, int32_t source, int32_t destination) {
  const int32_t state[3] = {enabled ? 1 : 0, source, destination};
  if (std::memcmp(state, FBlend, sizeof state) == 0) return;
  // Compared with the remembered value, not with "on": after Forget the state is unknown (-1)
  // and blending left on by the last frame must be switched off.
  if (state[0] != FBlend[0]) enabled ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
  // Factors are sent only while blending is on. They are remembered even when it is off, yet
  // switching it on later changes the first value, so the comparison fails and they are sent then.
  if (enabled) glBlendFunc(BlendFactor(source), BlendFactor(destination));
  std::memcpy(FBlend, state, sizeof state);
  ++Stats.StateChanges;
}

void TKXRenderStateManager::SetDepth(bool test, bool write) {
  if (FDepth[0] == (test ? 1 : 0) && FDepth[1] == (write ? 1 : 0)) return;
  test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
  // Equal depth passes, so a second pass over the same geometry is not rejected by the depth the
  // first one wrote.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(write ? GL_TRUE : GL_FALSE);
  FDepth[0] = test ? 1 : 0;
  FDepth[1] = write ? 1 : 0;
  ++Stats.StateChanges;
}

void TKXRenderStateManager::SetCull(int32_t mode) {
  if (mode == FCull) return;
  // Front faces wind clockwise, as the meshes were made for; the mode names the culled winding.
  glFrontFace(GL_CW);
  if (mode == ecNone) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    // With clockwise front faces the counter-clockwise ones are the back faces; every other mode
    // that is not ecNone culls the front.
    glCullFace(mode == ecCCW ? GL_BACK : GL_FRONT);
  }
  FCull = mode;
  ++Stats.StateChanges;
}

void TKXRenderStateManager::BindTexture(int32_t unit, uint32_t texture) {
  // The remembered array has 16 slots, so other units are ignored without an error.
  if (unit < 0 || unit >= 16) return;
  if (FTexturesKnown && FTextures[unit] == texture) return;
  if (!FTexturesKnown) {
    // After Forget the array still holds the old names. Filling it keeps a unit not yet bound this
    // time from matching one of them, and since the filler is not 0, binding texture 0 goes
    // through too.
    std::fill(std::begin(FTextures), std::end(FTextures), UINT32_MAX);
    FTexturesKnown = true;
  }
  // The unit is selected right before each bind, so code that leaves another unit active does no
  // harm here.
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  FTextures[unit] = texture;
  ++Stats.StateChanges;
}

void TKXRenderStateManager::Apply(IKXMaterial* material, TKXEffectPass* pass) {
  TKXEffectTechnique* technique = pass->Technique;
  TKXEffect* effect = technique->Effect;
  if (technique != FTechnique) {
    FTechnique = technique;
    // Forces BeginPass below for the new technique.
    FPass = nullptr;
    ++Stats.TechniqueSwitches;
    effect->ApplySharedParameters();
  }
  // Materials are compared by address. A new material under the same pass does not begin the pass
  // again; its values reach GL through the CommitChanges that both callers issue after Apply.
  const bool changed = material != FMaterial;
  if (changed) {
    FMaterial = material;
    ++Stats.MaterialApplications;
    material->Apply(true);
  }
  if (pass != FPass) {
    FPass = pass;
    ++Stats.PassSwitches;
    // Runs after the material has set its values, and gets this manager so that the pass can set
    // its state through it.
    effect->BeginPass(*pass, *this);
  }
}

void TKXRenderStateManager::BindGeometry(TKXVertexGeometry* vertices, TKXIndexGeometry* indices) {
  // Made lazily, as EndFrame deletes it. Attribute setup and the index buffer binding are stored
  // in the vertex array, so it must be bound before either is touched.
  if (FVertexArray == 0) {
    glGenVertexArrays(1, &FVertexArray);
    glBindVertexArray(FVertexArray);
  }
  if (vertices != FVertices) {
    FVertices = vertices;
    ++Stats.StateChanges;
    const auto& elements =
        vertices->Layout ? vertices->Layout->Elements : std::vector<TKXVertexElement>();
    // The previous layout may have used slots this one lacks; left enabled, they would go on
    // reading from its buffers.
    for (GLuint location = 0; location < 16; ++location) glDisableVertexAttribArray(location);
    for (const TKXVertexElement& element : elements) {
      const int32_t location = AttributeLocation(element);
      // Elements without a slot, or whose stream has no buffer, are left out and their slot stays
      // disabled.
      if (location < 0 || element.Stream >= vertices->VertexBuffers.size()) continue;
      TKXBuffer& buffer = *vertices->VertexBuffers[element.Stream];
      // Must precede glVertexAttribPointer, which records whichever buffer is bound to
      // GL_ARRAY_BUFFER at that moment.
      BufferObject(buffer, GL_ARRAY_BUFFER);
      GLint size;
      GLenum type;
      GLboolean normalized;
      AttributeFormat(element.Type, size, type, normalized);
      glEnableVertexAttribArray(static_cast<GLuint>(location));
      glVertexAttribPointer(static_cast<GLuint>(location), size, type, normalized,
                            static_cast<GLsizei>(vertices->Strides[element.Stream]),
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(element.Offset)));
    }
    // New vertex geometry always makes the index buffer bind again.
    FIndexBuffer = UINT32_MAX;
  }
  if (indices && indices->IndexBuffer) {
    const uint32_t handle = indices->IndexBuffer->Handle;
    // Three cases need a bind: no buffer object yet, a different one from last time, or bytes
    // changed since the last upload.
    if (handle == 0 || handle != FIndexBuffer ||
        indices->IndexBuffer->HandleVersion != indices->IndexBuffer->Version + 1) {
      FIndexBuffer = BufferObject(*indices->IndexBuffer, GL_ELEMENT_ARRAY_BUFFER);
      ++Stats.StateChanges;
    }
  }
}

void TKXRenderStateManager::SetSamplers(int32_t minFilter, int32_t magFilter, int32_t mipFilter,
                                        int32_t maxAnisotropy) {
  const int32_t settings[4] = {minFilter, magFilter, mipFilter, maxAnisotropy};
  // Forget leaves samplers alone, so unchanged filter settings cost nothing in later frames
  // either. The handle test makes sure the objects exist.
  if (std::memcmp(settings, FSamplerSettings, sizeof settings) == 0 && FSamplers[0] != 0) return;
  std::memcpy(FSamplerSettings, settings, sizeof settings);
  if (FSamplers[0] == 0) glGenSamplers(16, FSamplers);
  // Anisotropic minification is linear filtering with the anisotropy raised.
  const bool linearMin = minFilter >= 2;
  // GL folds the minification and mip filters into one value: min 3 with mip 2 gives
  // GL_LINEAR_MIPMAP_LINEAR, min 2 with mip 1 gives GL_LINEAR_MIPMAP_NEAREST.
  const GLenum min = mipFilter >= 2
                         ? (linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR)
                         : (linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
  // GL has no anisotropic magnification filter, so 3 means linear here as well.
  const GLenum mag = magFilter >= 2 ? GL_LINEAR : GL_NEAREST;
  const bool anisotropic = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                           epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
  for (int32_t unit = 0; unit < 16; ++unit) {
    glSamplerParameteri(FSamplers[unit], GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
    glSamplerParameteri(FSamplers[unit], GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag));
    glSamplerParameteri(FSamplers[unit], GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(FSamplers[unit], GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Without the extension GL would reject this parameter as an invalid enum.
    if (anisotropic)
      glSamplerParameterf(FSamplers[unit], GL_TEXTURE_MAX_ANISOTROPY_EXT,
                          static_cast<GLfloat>(std::max(1, maxAnisotropy)));
    // A bound sampler overrides the filter and wrap settings stored in the texture itself, so
    // every texture on these units repeats.
    glBindSampler(static_cast<GLuint>(unit), FSamplers[unit]);
  }
  ++Stats.StateChanges;
}

void TKXRenderStateManager::Forget() {
  // Touches only the bookkeeping, not GL. Each value is one that the setters' comparisons do not
  // match, so the next call of each goes through.
  FFramebuffer = UINT32_MAX;
  std::fill(std::begin(FViewport), std::end(FViewport), -1);
  FProgram = UINT32_MAX;
  std::fill(std::begin(FBlend), std::end(FBlend), -1);
  std::fill(std::begin(FDepth), std::end(FDepth), -1);
  FCull = -1;
  // The flag is enough, because BindTexture refills the array when it finds it unset.
  FTexturesKnown = false;
  FMaterial = nullptr;
  FTechnique = nullptr;
  FPass = nullptr;
  FVertices = nullptr;
  FIndexBuffer = UINT32_MAX;
}

void TKXRenderStateManager::EndFrame() {
  Forget();
  // The vertex array is made anew in each frame's context (vertex arrays are never shared
  // between contexts), so it goes with the frame; kept, every frame would leave one behind.
  if (FVertexArray != 0) {
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &FVertexArray);
  }
  FVertexArray = 0;
}

// --- renderer

TKXRenderer::TKXRenderer() = default;
TKXRenderer::~TKXRenderer() = default;

void TKXRenderer::RenderViewport(TKXViewport& viewport) {
  TKXEffectParameterManager* parameters = Parameters;
  // Emptied even when there is no scene, so such a viewport is still cleared but draws nothing.
  Queue.Clear(0);
  if (viewport.Scene) {
    TKXSceneNode* root = viewport.Scene->Root();
    // Comes before the camera matrices and renderables are read, so that both see the updated
    // tree.
    root->Update(false);
    TKXSceneCamera* camera = viewport.Camera ? viewport.Camera : &NullCamera;
    // The aspect must be set before GetProjection is read below. Cameras of other kinds keep the
    // projection they have.
    if (auto* perspective = dynamic_cast<TKXCamera*>(camera))
      perspective->SetAspect(static_cast<float>(viewport.PixelWidth),
                             static_cast<float>(viewport.PixelHeight));
    root->CollectRenderables(*camera, Queue, 0);
    View = *camera->GetView();
    Projection = *camera->GetProjection();
    ViewProjection = *camera->GetViewProjection();
  }
  if (parameters) {
    // The parameters point at this renderer's own members, so DrawPrepared changes the world
    // matrix by writing WorldMatrix without setting the pointer again.
    parameters->View().Pointer = &View;
    parameters->Projection().Pointer = &Projection;
    parameters->ViewProjection().Pointer = &ViewProjection;
    parameters->World().Pointer = &WorldMatrix;
  }
  Queue.Sort();

  State.SetSamplers(MinFilter, MagFilter, MipFilter, MaxAnisotropy);
  TKXRenderTarget* target = viewport.Target;
  State.SetFramebuffer(target->Framebuffer());
  // GL counts rows from the bottom.
  const int32_t y = target->Height - viewport.PixelY - viewport.PixelHeight;
  State.SetViewport(viewport.PixelX, y, viewport.PixelWidth, viewport.PixelHeight);
  if (viewport.ClearFlags != 0) {
    // glClear ignores the viewport; without the scissor it would wipe the other viewports of the
    // target as well.
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport.PixelX, y, viewport.PixelWidth, viewport.PixelHeight);
    const uint32_t c = viewport.ClearColor;
    // Taken apart as ARGB: 0xFF336699 gives red 0.2, green 0.4, blue 0.6 and alpha 1.
    glClearColor(((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f,
                 ((c >> 24) & 255) / 255.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    glDepthMask(GL_TRUE);  // a depth clear needs depth writes on
    glClear(((viewport.ClearFlags & 1) ? GL_COLOR_BUFFER_BIT : 0) |
            ((viewport.ClearFlags & 2) ? GL_DEPTH_BUFFER_BIT : 0) |
            ((viewport.ClearFlags & 4) ? GL_STENCIL_BUFFER_BIT : 0));
    glDisable(GL_SCISSOR_TEST);
    // The depth mask was set behind the manager's back above; this brings GL and the remembered
    // state together again.
    State.SetDepth(true, true);
  }
  for (const TKXRenderQueueEntry* entry = Queue.First(); entry; entry = Queue.Next()) {
    if (Batching)
      Gather(*entry);
    else
      DrawEntry(*entry);
  }
  // Draws what is still gathered after the last entry. It has to run before EndFrame, which
  // deletes the vertex array the draw uses.
  FlushBatch();
  // The record buffers stay in the context and are handed out again from index 0.
  if (IKXGLContext* context = KXCurrentContext()) context->InstanceNext = 0;  // the frame is done
  State.EndFrame();
}

void TKXRenderer::DrawEntry(const TKXRenderQueueEntry& entry) {
  entry.Primitive->Prepare();
  // Tested after Prepare, which can still set the geometry.
  if (entry.Primitive->VertexGeometry) DrawPrepared(entry);
}

void TKXRenderer::DrawPrepared(const TKXRenderQueueEntry& entry) {
  TKXRenderPrimitive& primitive = *entry.Primitive;
  // The order matters: material values first, then the primitive's own values on top, and
  // CommitChanges only once both are in the effect.
  State.Apply(primitive.Material.get(), entry.Pass);
  TKXEffect* effect = entry.Pass->Technique->Effect;
  primitive.SetEffectParameters(*effect);
  State.BindGeometry(primitive.VertexGeometry, primitive.IndexGeometry);

  const std::span<const TMatrix> matrices = WorldMatricesOf(primitive);
  const TKXVertexGeometry& vertices = *primitive.VertexGeometry;
  const TKXIndexGeometry* indices = primitive.IndexGeometry;
  const GLenum mode = PrimitiveMode(primitive.PrimitiveType);
  for (const TMatrix& world : matrices) {
    // Copied before ApplyWorldParameters, since the world parameter reads this member.
    WorldMatrix = world;
    effect->ApplyWorldParameters();
    effect->CommitChanges(*entry.Pass, State);
    DrawGeometry(mode, vertices, indices, 1);
    ++State.Stats.DrawCalls;
  }
}

// --- batches

namespace {

bool SameIndices(const TKXIndexGeometry* a, const TKXIndexGeometry* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Compared by content, because two primitives may hold separate records for the same index
  // range.
  return a->IndexBuffer == b->IndexBuffer && a->StartIndex == b->StartIndex &&
         a->IndexCount == b->IndexCount && a->IndexSize == b->IndexSize;
}

// Hands the records to a record buffer of the current context. Each batch of a frame has a
// buffer of its own: a buffer that draws of the frame still read would have to wait for them
// (a software renderer draws everything issued so far first). False when one buffer texture
// cannot span that many bytes here.
size_t InstanceLimit(IKXGLContext& context) {
  // Zero means not asked yet; the answer is kept in the context.
  if (context.InstanceLimit == 0) {
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // A texel of the record texture is four floats, 16 bytes: 65536 texels allow 1048576 bytes.
    context.InstanceLimit = static_cast<size_t>(std::max(texels, 0)) * 16;
  }
  return context.InstanceLimit;
}

bool UploadInstances(IKXGLContext& context, const float* records, size_t bytes, int32_t unit) {
  // Refused before a buffer is taken, so a failed call uses up no index.
  if (bytes > InstanceLimit(context)) return false;
  const size_t k = context.InstanceNext++;
  // A new pair is made only when more batches are drawn than there are pairs so far. Both lists
  // grow together, so k names a buffer and its texture.
  if (k == context.InstanceBuffers.size()) {
    uint32_t buffer = 0, texture = 0;
    glGenBuffers(1, &buffer);
    glGenTextures(1, &texture);
    context.InstanceBuffers.push_back(buffer);
    context.InstanceTextures.push_back(texture);
  }
  glBindBuffer(GL_TEXTURE_BUFFER, context.InstanceBuffers[k]);
  glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(bytes), records, GL_STREAM_DRAW);
  // Bypasses BindTexture, whose memory stays right because it covers the GL_TEXTURE_2D target and
  // this binds GL_TEXTURE_BUFFER.
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_BUFFER, context.InstanceTextures[k]);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, context.InstanceBuffers[k]);
  return true;
}

bool Alike(const TKXRenderQueueEntry& a, const TKXRenderQueueEntry& b) {
  const TKXRenderPrimitive& pa = *a.Primitive;
  const TKXRenderPrimitive& pb = *b.Primitive;
  // Only a forecast, since the second primitive has not been prepared yet. If Joins later decides
  // otherwise, the batch is drawn with what it has.
  return a.Pass == b.Pass && pa.Material == pb.Material && pa.VertexGeometry == pb.VertexGeometry &&
         SameIndices(pa.IndexGeometry, pb.IndexGeometry) && pa.PrimitiveType == pb.PrimitiveType;
}

}  // namespace

bool TKXRenderer::Joins(const TKXRenderPrimitive& primitive,
                        const TKXRenderQueueEntry& entry) const {
  // The count test comes first: after a flush the batch still holds its old pointers, which must
  // not attract new entries.
  return FBatch.Count > 0 && entry.Pass == FBatch.Pass &&
         primitive.Material.get() == FBatch.Material &&
         primitive.VertexGeometry == FBatch.Vertices &&
         SameIndices(primitive.IndexGeometry, FBatch.Indices) &&
         primitive.PrimitiveType == FBatch.PrimitiveType;
}

void TKXRenderer::Gather(const TKXRenderQueueEntry& entry) {
  TKXRenderPrimitive& primitive = *entry.Primitive;
  // Runs before the geometry is compared, as it may change it.
  primitive.Prepare();
  if (!primitive.VertexGeometry) return;
  if (!Joins(primitive, entry)) {
    // What was gathered is drawn before this entry changes the effect's values or the bound
    // geometry, which also keeps the order of the queue.
    FlushBatch();
    // A lone object is drawn the ordinary way: a batch pays only when another one follows.
    const TKXRenderQueueEntry* next = Queue.Peek();
    TKXEffectPass* instanced = next && Alike(*next, entry)
                                   ? entry.Pass->Technique->Effect->InstancedPass(*entry.Pass)
                                   : nullptr;
    // Reached when nothing alike follows or when the effect offers no instanced pass.
    if (!instanced) {
      DrawPrepared(entry);
      return;
    }
    State.Apply(primitive.Material.get(), instanced);
    primitive.SetEffectParameters(*entry.Pass->Technique->Effect);
    StartBatch(entry, instanced);
  } else {
    TKXEffect& effect = *entry.Pass->Technique->Effect;
    primitive.SetEffectParameters(effect);
    // A value that stays a uniform changed: what was gathered is drawn with the old one, and
    // this object begins the next batch with its own.
    const std::vector<int32_t>& uniforms = FBatch.Instanced->UniformParameters;
    bool same = true;
    for (size_t i = 0; i < uniforms.size() && same; ++i)
      same = effect.ValueVersion(uniforms[i]) == FBatch.UniformVersions[i];
    if (!same) {
      TKXEffectPass* instanced = FBatch.Instanced;
      // The flush sends no values of its own beyond the record offset, so the program still holds
      // the uniforms committed when the batch began.
      FlushBatch();
      StartBatch(entry, instanced);
    }
  }
  // Reached by a new, a continued and a restarted batch alike; the count grows only here.
  AddInstances(primitive);
}

void TKXRenderer::StartBatch(const TKXRenderQueueEntry& entry, TKXEffectPass* instanced) {
  TKXRenderPrimitive& primitive = *entry.Primitive;
  TKXEffect& effect = *entry.Pass->Technique->Effect;
  // Expects an empty batch and an effect that already holds the values of this primitive. The
  // pointers are borrowed, so the geometry must live until the flush.
  FBatch.Pass = entry.Pass;
  FBatch.Instanced = instanced;
  FBatch.Material = primitive.Material.get();
  FBatch.Vertices = primitive.VertexGeometry;
  FBatch.Indices = primitive.IndexGeometry;
  FBatch.PrimitiveType = primitive.PrimitiveType;
  State.BindGeometry(primitive.VertexGeometry, primitive.IndexGeometry);
  // The uniforms go up now, while the effect holds this object's values; later members of the
  // batch bring only their records.
  effect.CommitChanges(*instanced, State);
  FBatch.UniformVersions.clear();
  // Recorded in the order of UniformParameters, because Gather compares the two lists by index.
  for (int32_t handle : instanced->UniformParameters)
    FBatch.UniformVersions.push_back(effect.ValueVersion(handle));
  FBatch.Records.clear();
}

void TKXRenderer::AddInstances(TKXRenderPrimitive& primitive) {
  const std::span<const TMatrix> matrices = WorldMatricesOf(primitive);
  const TKXEffect& effect = *FBatch.Pass->Technique->Effect;
  // InstanceStride counts texels of four floats, so a stride of 3 makes records of 12 floats.
  const auto floats = static_cast<size_t>(FBatch.Instanced->InstanceStride) * 4;
  for (const TMatrix& world : matrices) {
    // Kept as an index, because resize can move the storage and break earlier pointers.
    const size_t at = FBatch.Records.size();
    FBatch.Records.resize(at + floats);
    effect.WriteInstance(*FBatch.Instanced, world, FBatch.Records.data() + at);
    // Counts matrices, not primitives: one primitive with five matrices adds five.
    ++FBatch.Count;
  }
}

void TKXRenderer::FlushBatch() {
  const int32_t count = FBatch.Count;
  // Reset first, so that every way out leaves the batch empty and a second flush does nothing.
  FBatch.Count = 0;
  if (count == 0) return;
  IKXGLContext* context = KXCurrentContext();
  if (!context) return;
  TKXEffectPass& instanced = *FBatch.Instanced;
  const auto stride = static_cast<size_t>(instanced.InstanceStride) * 16;
  const TKXVertexGeometry& vertices = *FBatch.Vertices;
  const TKXIndexGeometry* indices = FBatch.Indices;
  const GLenum mode = PrimitiveMode(FBatch.PrimitiveType);
  State.UseProgram(instanced.Program);
  // A negative location means the program has no such uniform. The offset is 0 because each upload
  // starts at the beginning of its own buffer.
  if (instanced.InstanceOffsetLocation >= 0) glUniform1i(instanced.InstanceOffsetLocation, 0);
  // Split where one buffer texture cannot span the records.
  const size_t perDraw = std::max<size_t>(1, InstanceLimit(*context) / stride);
  // With a limit of 1048576 bytes and 48-byte records a draw takes 21845, so 50000 records go out
  // as 21845, 21845 and 6310. The minimum of 1 keeps the loop moving when not even one record
  // fits; the upload then refuses and the flush ends.
  for (size_t first = 0; first < static_cast<size_t>(count); first += perDraw) {
    const size_t n = std::min(perDraw, static_cast<size_t>(count) - first);
    if (!UploadInstances(
            *context,
            FBatch.Records.data() + first * static_cast<size_t>(instanced.InstanceStride) * 4,
            n * stride, instanced.InstanceUnit))
      return;
    DrawGeometry(mode, vertices, indices, static_cast<GLsizei>(n));
    ++State.Stats.DrawCalls;
  }
}

// --- targets and windows

void TKXRenderTarget::Render(TKXRenderer& renderer) {
  for (auto& child : Children) child->Render(renderer);
  for (auto& viewport : Viewports)
    if (viewport->Enabled) renderer.RenderViewport(*viewport);
}

TKXRenderWindow::TKXRenderWindow(IKXGLContext& context) : FContext(context) {
  Width = context.Width();
  Height = context.Height();
}

uint32_t TKXRenderWindow::Framebuffer() const {
  return FContext.DefaultFramebuffer();
}

void TKXRenderWindow::CheckSize() {
  const int32_t width = FContext.Width();
  const int32_t height = FContext.Height();
  // An empty size, as a minimized window may report, keeps the last one, so the viewports never
  // shrink to nothing.
  if (width <= 0 || height <= 0 || (width == Width && height == Height)) return;
  Width = width;
  Height = height;
  for (auto& viewport : Viewports) viewport->UpdatePixels();
}

void TKXRenderWindow::RenderFrame(TKXRenderer& renderer) {
  FContext.MakeCurrent();
  // The projections are Direct3D's: depth 0..1, y up in clip space.
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  // Comes before Render so that the viewports' pixel rectangles fit the window in this very frame.
  CheckSize();
  // Reset once here and not in EndFrame, so the counts add up over all viewports and child
  // targets.
  renderer.State.Stats = TKXRenderStats();
  Render(renderer);
  FContext.SwapBuffers();
}

bool TKXRenderWindow::GetCursorRay(TKXViewport& viewport, int32_t x, int32_t y, TVector3& origin,
                                   TVector3& direction) {
  // On false, origin and direction are left as they were.
  if (!viewport.Camera) return false;
  // Repeats the update and aspect steps of RenderViewport, so that the ray matches what that
  // viewport would draw now.
  if (viewport.Scene) viewport.Scene->Root()->Update(false);
  if (auto* camera = dynamic_cast<TKXCamera*>(viewport.Camera))
    camera->SetAspect(static_cast<float>(viewport.PixelWidth),
                      static_cast<float>(viewport.PixelHeight));
  TViewport pixels{static_cast<uint32_t>(viewport.PixelX),
                   static_cast<uint32_t>(viewport.PixelY),
                   static_cast<uint32_t>(viewport.PixelWidth),
                   static_cast<uint32_t>(viewport.PixelHeight),
                   0,
                   1};
  const TRay ray =
      ScreenToRay(x, y, pixels, *viewport.Camera->GetView(), *viewport.Camera->GetProjection());
  origin = ray.Origin;
  direction = ray.Direction;
  return true;
}

TKXImage TKXRenderWindow::ReadPixels() {
  FContext.MakeCurrent();
  TKXImage image;
  image.Width = Width;
  image.Height = Height;
  std::vector<uint8_t> rows(static_cast<size_t>(Width) * Height * 4);
  // Binds without the state manager, which has forgotten its framebuffer by the end of each
  // viewport and will bind again.
  glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // GL reads bottom row first; images keep the top row first.
  std::vector<uint8_t> flipped(rows.size());
  const size_t stride = static_cast<size_t>(Width) * 4;
  // With three rows, row 0 is copied from 2, row 1 from 1 and row 2 from 0.
  for (int32_t row = 0; row < Height; ++row)
    std::memcpy(flipped.data() + row * stride, rows.data() + (Height - 1 - row) * stride, stride);
  image.Levels.push_back(std::move(flipped));
  return image;
}

TKXOffscreenRenderWindow::TKXOffscreenRenderWindow(IKXGLContext& context, int32_t width,
                                                   int32_t height)
    : TKXRenderWindow(context) {
  // Replaces the context's size, which the base constructor stored.
  Resize(width, height);
}

TKXOffscreenRenderWindow::~TKXOffscreenRenderWindow() {
  Release();
}

void TKXOffscreenRenderWindow::Release() {
  if (!KXCurrentContext()) return;
  if (FFramebuffer) glDeleteFramebuffers(1, &FFramebuffer);
  if (FColor) glDeleteRenderbuffers(1, &FColor);
  if (FDepth) glDeleteRenderbuffers(1, &FDepth);
  // Zeroed so that a second Release deletes nothing.
  FFramebuffer = FColor = FDepth = 0;
}

void TKXOffscreenRenderWindow::Resize(int32_t width, int32_t height) {
  // Checked before Release, so a bad size leaves the existing buffers intact.
  if (width <= 0 || height <= 0) throw EInvalidArgument("Ungültige Bildgröße");
  FContext.MakeCurrent();
  Release();
  Width = width;
  Height = height;
  glGenFramebuffers(1, &FFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
  glGenRenderbuffers(1, &FColor);
  glBindRenderbuffer(GL_RENDERBUFFER, FColor);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColor);
  glGenRenderbuffers(1, &FDepth);
  glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
  // Depth and stencil share one packed buffer, attached to both points at once.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw EKXException("Bildpuffer kann nicht angelegt werden");
  // Last, because the pixel rectangles are computed from the new Width and Height.
  for (auto& viewport : Viewports) viewport->UpdatePixels();
}

void SaveScreenshot(const TKXImage& image, const std::string& realPath) {
  // Lower-casing lets PNG pass as png. Without a dot the search result plus one wraps to 0, so the
  // whole path is taken as the extension.
  const std::string extension = AsciiLowerCase(realPath.substr(realPath.find_last_of('.') + 1));
  std::vector<uint8_t> bytes;
  if (extension == "png")
    bytes = EncodePNG(image);
  else if (extension == "jpg" || extension == "jpeg")
    bytes = EncodeJPEG(image);
  else if (extension == "bmp")
    bytes = EncodeBMP(image);
  else
    throw EInvalidArgument("Unbekanntes Bildformat: " + realPath);
  // Opened only after encoding, so an unknown format or an exception from an encoder leaves the
  // target file unopened.
  TKXSaveFileStream file(realPath);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.Commit();
}
