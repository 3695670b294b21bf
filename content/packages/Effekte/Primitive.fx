// The primitive solids (box, sphere, cylinder, ramp): one colour, optionally textured, lit like
// Standard.fx; CAD draws the plain colour. The solids are unit sized and scaled by the program,
// so TexScaling says how often the texture repeats across a face.
#include "Common.fxh"

// Fed by the application for the whole scene.
float3 LIGHTPOSITION;
float4 AMBIENTCOLOR;
float4 LIGHTCOLOR;

// Set per object. Without a texture the engine binds a white one, so Color alone shows.
float3 Color < string UIName = "Farbe"; > = { 1, 1, 1 };
texture DiffuseMap < string UIName = "Textur"; >;
float2 TexScaling < string UIName = "Texturwiederholung"; > = { 1, 1 };

technique Standard {
  pass P0 {
    VertexShader = glsl {
      in vec3 POSITION;
      in vec3 NORMAL;
      in vec2 TEXCOORD0;
      out vec3 WorldPos;
      out vec3 Normal;
      out vec2 TexCoord;

      void main() {
        vec4 world = WorldPosition(POSITION);
        WorldPos = world.xyz;
        Normal = WorldNormal(NORMAL);
        TexCoord = TEXCOORD0 * TexScaling;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec3 WorldPos;
      in vec3 Normal;
      in vec2 TexCoord;
      out vec4 FragColor;

      void main() {
        vec4 color = texture(DiffuseMap, TexCoord) * vec4(Color, 1.0);
        vec3 light = PointLight(Normal, WorldPos, LIGHTPOSITION, AMBIENTCOLOR, LIGHTCOLOR);
        FragColor = vec4(color.rgb * light, color.a);
      }
    };
  }
}

technique CAD {
  pass P0 {
    VertexShader = glsl {
      in vec3 POSITION;

      void main() { gl_Position = ClipPosition(WorldPosition(POSITION)); }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = vec4(Color, 1.0); }
    };
  }
}
