// Flat-colour drawing for the CAD view: every surface in CADColor, without light or texture.
#include "Common.fxh"

float4 CADColor < string UIName = "CAD-Farbe"; > = { 0.25, 0.25, 0.25, 1 };

technique CAD {
  pass P0 {
    VertexShader = glsl {
      in vec3 POSITION;

      void main() { gl_Position = ClipPosition(WorldPosition(POSITION)); }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = CADColor; }
    };
  }
}
