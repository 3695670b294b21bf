// The floor below the layout: a tiled base texture under a soft light map, tinted by the sky
// colour of the time of day, fading out over the rim through the vertex alpha.
#include "Common.fxh"

texture BaseMap;
texture LightMap;
float4 SkyColor = { 1, 1, 1, 1 };

technique Floor {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZWriteEnable = false;
    CullMode = None;
    VertexShader = glsl {
      in vec3 POSITION;
      in vec4 COLOR0;
      out vec2 Base;
      out vec2 Light;
      out float Fade;

      void main() {
        vec4 world = WorldPosition(POSITION);
        Base = world.xz / 100.0;
        Light = vec2(POSITION.x + 0.5, 0.5 - POSITION.z);
        Fade = COLOR0.a;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec2 Base;
      in vec2 Light;
      in float Fade;
      out vec4 FragColor;

      void main() {
        vec3 color = texture(BaseMap, Base).rgb * texture(LightMap, Light).rgb;
        FragColor = vec4(color * (0.35 + 0.65 * SkyColor.rgb), Fade);
      }
    };
  }
}
