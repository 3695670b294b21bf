// Headless EGL context.
#include "KXGLContext.h"

#include <epoxy/egl.h>

#include <atomic>

#include "KXException.h"

namespace {

// Keeps track of the current GL context and makes OpenGL 3.3 core contexts through EGL without a
// window. Construction goes from display to API, config and context and ends in MakeCurrent, which
// records the context for KXCurrentContext. The record is one pointer for the whole process, while
// EGL binds a context per thread.
IKXGLContext* CurrentContext = nullptr;

}  // namespace

IKXGLContext* KXCurrentContext() {
  return CurrentContext;
}
void KXSetCurrentContext(IKXGLContext* context) {
  CurrentContext = context;
}

uint64_t IKXGLContext::NextSerial() {
  static std::atomic<uint64_t> serial{0};
  // The first serial is 1, so 0 never names a context; the atomic keeps serials distinct across
  // threads.
  return ++serial;
}

namespace {

EGLDisplay SurfacelessDisplay() {
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // No display makes the constructor raise ENoD3D, the same as a failed eglInitialize.
  if (!getDisplay) return EGL_NO_DISPLAY;
  return getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

TKXEGLContext::TKXEGLContext() {
  EGLDisplay display = SurfacelessDisplay();
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    throw ENoD3D("Keine OpenGL-Anzeige (EGL) verfügbar");
  FDisplay = display;
  if (!eglBindAPI(EGL_OPENGL_API)) throw ENoD3D("OpenGL über EGL nicht verfügbar");
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  eglChooseConfig(display, configAttributes, &config, 1, &count);
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      3,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  // When no config matched, the context is requested without one.
  FContext = eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                              contextAttributes);
  if (!FContext) {
    eglTerminate(display);
    throw ENoD3D("Kein OpenGL-3.3-Kontext verfügbar");
  }
  MakeCurrent();
}

TKXEGLContext::~TKXEGLContext() {
  // Cleared first, so KXCurrentContext does not return a destroyed object.
  if (KXCurrentContext() == this) KXSetCurrentContext(nullptr);
  if (FContext) {
    eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(FDisplay, FContext);
  }
}

void TKXEGLContext::MakeCurrent() {
  if (!eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, FContext))
    throw ENoD3D("OpenGL-Kontext kann nicht aktiviert werden");
  // Recorded only after EGL accepted the switch; on failure the previous record stays.
  KXSetCurrentContext(this);
}

bool TKXEGLContext::Available() {
  // The probe runs once and its answer is kept. A successful probe becomes current and clears the
  // record when destroyed, so the first call leaves no context current.
  static const bool available = [] {
    try {
      TKXEGLContext probe;
      return true;
    } catch (const EKXException&) {
      return false;
    }
  }();
  return available;
}
