// A transparent base plate: the terrain as a lit, see-through glass-like skin, so that what lies
// under raised terrain stays visible.
#include "Terrain.fxh"

float4 SurfaceColor = { 0.72, 0.80, 0.86, 0.35 };

technique Transparent {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZWriteEnable = false;
    CullMode = None;
    VertexShader = glsl {
      in vec3 POSITION;
      in vec3 NORMAL;
      out vec3 WorldPos;
      out vec3 Normal;

      void main() {
        vec4 world = WorldPosition(POSITION);
        WorldPos = world.xyz;
        Normal = WorldNormal(NORMAL);
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec3 WorldPos;
      in vec3 Normal;
      out vec4 FragColor;

      void main() {
        FragColor = vec4(LitMix(SurfaceColor.rgb, Normal, WorldPos), SurfaceColor.a);
      }
    };
  }
}
