// Flat-colour drawing for the CAD view: every surface in CADColor tinted by Color, without light
// or texture. Model entities set Color from their drawing colour index.
#include "Common.fxh"

float4 CADColor < string UIName = "CAD-Farbe"; > = { 0.25, 0.25, 0.25, 1 };
float3 Color = { 1, 1, 1 };

technique CAD {
  pass P0 {
    VertexShader = glsl {
      in vec3 POSITION;

      void main() { gl_Position = ClipPosition(WorldPosition(POSITION)); }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = vec4(CADColor.rgb * Color, CADColor.a); }
    };
  }
}
