// A base plate in the technical drawing: white paper with the raster (one tile per metre), see-
// through with "Alpha" when the plate is transparent ("BlendEnable" 1).
#include "../Common.fxh"

texture RasterMap;
float Alpha = 0.7;
float BlendEnable = 0;
float4 PaperColor = { 0.97, 0.97, 0.95, 1 };

technique CAD {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    VertexShader = glsl {
      in vec3 POSITION;
      out vec2 Raster;

      void main() {
        vec4 world = WorldPosition(POSITION);
        Raster = world.xz / 100.0;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec2 Raster;
      out vec4 FragColor;

      void main() {
        vec4 line = texture(RasterMap, Raster);
        // Without a raster texture the engine binds white: the paper stays plain.
        vec3 color = line.a < 1.0 ? mix(PaperColor.rgb, line.rgb, line.a) : PaperColor.rgb;
        FragColor = vec4(color, BlendEnable > 0.5 ? Alpha : 1.0);
      }
    };
  }
}
