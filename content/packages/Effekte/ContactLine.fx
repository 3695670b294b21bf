// The contact markers of track pieces: short lines in one colour, drawn over the layout.
#include "Common.fxh"

float4 LineColor = { 1, 0, 0, 1 };
float4 CADColor = { 0.8, 0, 0, 1 };

technique Default {
  pass P0 {
    ZEnable = false;
    VertexShader = glsl {
      in vec3 POSITION;

      void main() { gl_Position = ClipPosition(WorldPosition(POSITION)); }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = LineColor; }
    };
  }
}

technique CAD {
  pass P0 {
    ZEnable = false;
    VertexShader = glsl {
      in vec3 POSITION;

      void main() { gl_Position = ClipPosition(WorldPosition(POSITION)); }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = CADColor * LineColor; }
    };
  }
}
