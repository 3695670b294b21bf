// Shared by the track effects: parameters every track piece sets, the two techniques, and the
// lighting. Each effect supplies BendPosition and BendNormal, which carry a vertex of segment copy
// POSITION.w along its route (in mesh units, before WORLD).
#include "..\Common.fxh"

float3 LIGHTPOSITION;
float4 AMBIENTCOLOR;
float4 LIGHTCOLOR;

texture DiffuseMap < string UIName = "Gleistextur"; >;
// Shifts the depth so that overlapping routes of one piece draw in a fixed order.
float DepthBias;
// Tints the piece: highlight while it is edited, dimmed inactive switch routes.
float4 SpecialColor = { 1, 1, 1, 1 };
// The flat colour of the technical drawing.
float4 CADColor = { 0.15, 0.15, 0.15, 1 };

glsl {
  vec3 BendPosition(vec4 position);
  vec3 BendNormal(vec4 position, vec3 normal);
  // The segment's texture runs once along each segment (v 0..1); a stretched segment repeats it.
  vec2 BendTexCoord(vec2 texCoord);

  vec4 TrackClipPosition(vec4 worldPosition) {
    vec4 clip = ClipPosition(worldPosition);
    clip.z += DepthBias * clip.w;
    return clip;
  }
}

technique Default {
  pass P0 {
    VertexShader = glsl {
      in vec4 POSITION;
      in vec3 NORMAL;
      in vec2 TEXCOORD0;
      out vec3 WorldPos;
      out vec3 Normal;
      out vec2 TexCoord;

      void main() {
        vec4 world = WorldPosition(BendPosition(POSITION));
        WorldPos = world.xyz;
        Normal = WorldNormal(BendNormal(POSITION, NORMAL));
        TexCoord = BendTexCoord(TEXCOORD0);
        gl_Position = TrackClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec3 WorldPos;
      in vec3 Normal;
      in vec2 TexCoord;
      out vec4 FragColor;

      void main() {
        vec4 color = texture(DiffuseMap, TexCoord) * SpecialColor;
        vec3 light = PointLight(Normal, WorldPos, LIGHTPOSITION, AMBIENTCOLOR, LIGHTCOLOR);
        FragColor = vec4(color.rgb * light, color.a);
      }
    };
  }
}

technique CAD {
  pass P0 {
    VertexShader = glsl {
      in vec4 POSITION;

      void main() { gl_Position = TrackClipPosition(WorldPosition(BendPosition(POSITION))); }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = CADColor * SpecialColor; }
    };
  }
}
