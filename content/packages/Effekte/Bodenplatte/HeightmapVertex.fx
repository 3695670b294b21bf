// The height-map markers: a small square standing on each plate vertex, turned to the camera,
// coloured by how strongly the vertex is marked.
#include "../Common.fxh"

float Scale = 0.8;
float3 UpVector = { 0, 1, 0 };
float3 RightVector = { 1, 0, 0 };

technique Markers {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZWriteEnable = false;
    CullMode = None;
    VertexShader = glsl {
      in vec3 POSITION;
      in vec2 TEXCOORD0;
      in vec4 COLOR0;
      out vec4 Color;

      void main() {
        vec4 world = WorldPosition(POSITION);
        world.xyz += (RightVector * TEXCOORD0.x + UpVector * TEXCOORD0.y) * Scale;
        Color = COLOR0;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec4 Color;
      out vec4 FragColor;

      void main() { FragColor = Color; }
    };
  }
}
