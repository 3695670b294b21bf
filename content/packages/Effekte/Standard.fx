// The standard material effect: textured, tinted and lit by one point light, or flat (CAD).
// Standard: DiffuseMap times DiffuseColor, lit by one point light. CAD: CADColor, no light.
#include "Common.fxh"

// Fed by the application for the whole scene.
float3 LIGHTPOSITION;
float4 AMBIENTCOLOR;
float4 LIGHTCOLOR;

// Set per material. Without a texture the engine binds a white one, so DiffuseColor alone shows.
texture DiffuseMap < string UIName = "Textur"; >;
float4 DiffuseColor < string UIName = "Farbe"; > = { 1, 1, 1, 1 };
float4 CADColor < string UIName = "CAD-Farbe"; > = { 0.25, 0.25, 0.25, 1 };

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
        TexCoord = TEXCOORD0;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec3 WorldPos;
      in vec3 Normal;
      in vec2 TexCoord;
      out vec4 FragColor;

      void main() {
        vec4 color = texture(DiffuseMap, TexCoord) * DiffuseColor;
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

      void main() { FragColor = CADColor; }
    };
  }
}
