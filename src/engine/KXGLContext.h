// OpenGL contexts: the headless EGL context (surfaceless, drawing into framebuffer objects) used
// by tests, screenshots and batch rendering, and the interface a host window's context offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The context most recently made current through the engine (null when none is). GL objects are
// released only while a context is current; without one they go with their context.
class IKXGLContext;
IKXGLContext* KXCurrentContext();
void KXSetCurrentContext(IKXGLContext* context);

// A GL context the engine can make current. The host view (Qt) implements it for its window; the
// engine brings TKXEGLContext for work without a window.
class IKXGLContext {
 public:
  virtual ~IKXGLContext() = default;
  virtual void MakeCurrent() = 0;
  // The framebuffer drawing into the window goes to (0 for the default one).
  virtual uint32_t DefaultFramebuffer() const { return 0; }
  // Shows the finished frame (nothing for offscreen contexts).
  virtual void SwapBuffers() {}
  // Size of the drawable in pixels.
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;

  // The engine's 1×1 white texture in this context (0 until first needed). Kept with the context
  // because GL names are per context: a cache keyed by address would hand a new context at the
  // same address a name that means another texture there.
  uint32_t WhiteTextureName = 0;
  // Linked effect programs that no effect holds any more, by what they were built from. An
  // effect loaded again (the catalog preview's next entry, a layout opened anew) takes its
  // programs from here instead of compiling and linking them again, which on a software
  // renderer costs more than loading the model. Kept with the context for the same reason.
  std::unordered_multimap<std::string, uint32_t> SparePrograms;
  // The renderer's instance records in this context: buffers seen through buffer textures, one
  // per batch of a frame (InstanceNext counts the frame's batches), and how many bytes one buffer
  // texture may span here (0 until first asked).
  std::vector<uint32_t> InstanceBuffers;
  std::vector<uint32_t> InstanceTextures;
  size_t InstanceNext = 0;
  size_t InstanceLimit = 0;
  // Tells contexts apart where an address cannot: a context made where a freed one lay gets
  // another serial.
  const uint64_t Serial = NextSerial();

 private:
  static uint64_t NextSerial();
};

// An OpenGL 3.3 core context on Mesa's surfaceless EGL platform, without any window.
class TKXEGLContext : public IKXGLContext {
 public:
  // Raises ENoD3D with the reason when no such context can be made.
  TKXEGLContext();
  ~TKXEGLContext() override;
  TKXEGLContext(const TKXEGLContext&) = delete;
  TKXEGLContext& operator=(const TKXEGLContext&) = delete;

  void MakeCurrent() override;
  int32_t Width() const override { return 0; }
  int32_t Height() const override { return 0; }

  // Whether a headless context can be made on this machine (tests skip drawing without one).
  static bool Available();

 private:
  void* FDisplay = nullptr;
  void* FContext = nullptr;
};
