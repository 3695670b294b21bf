// Base-plate ground mixing three textures.
// Each pack draws the sum of its textures weighted by the vertex weights. The weights of all
// packs at a vertex add up to 255, so the first pack drawn opaque plus the later packs added on
// top of it ("Blend") give the weighted mix in any drawing order.
#include "Terrain.fxh"

texture TileMap0;
texture TileMap1;
texture TileMap2;

glsl {
  vec3 TileMix(vec2 local, vec4 w) {
    vec3 color = vec3(0.0);
    color += texture(TileMap0, TileCoord(local, 0)).rgb * w.x;
    color += texture(TileMap1, TileCoord(local, 1)).rgb * w.y;
    color += texture(TileMap2, TileCoord(local, 2)).rgb * w.z;
    return color;
  }
}

technique Terrain {
  pass P0 {
    VertexShader = glsl {
      in vec3 POSITION;
      in vec3 NORMAL;
      in vec4 COLOR0;
      out vec3 WorldPos;
      out vec3 Normal;
      out vec2 Local;
      out vec4 Weights;

      void main() {
        vec4 world = WorldPosition(POSITION);
        WorldPos = world.xyz;
        Normal = WorldNormal(NORMAL);
        Local = POSITION.xz;
        // A D3D colour reaches the shader as B, G, R, A: slot j is byte j.
        Weights = COLOR0.bgra;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec3 WorldPos;
      in vec3 Normal;
      in vec2 Local;
      in vec4 Weights;
      out vec4 FragColor;

      void main() { FragColor = vec4(LitMix(TileMix(Local, Weights), Normal, WorldPos), 1.0); }
    };
  }
}

technique Blend {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    ZWriteEnable = false;
    VertexShader = glsl {
      in vec3 POSITION;
      in vec3 NORMAL;
      in vec4 COLOR0;
      out vec3 WorldPos;
      out vec3 Normal;
      out vec2 Local;
      out vec4 Weights;

      void main() {
        vec4 world = WorldPosition(POSITION);
        WorldPos = world.xyz;
        Normal = WorldNormal(NORMAL);
        Local = POSITION.xz;
        // A D3D colour reaches the shader as B, G, R, A: slot j is byte j.
        Weights = COLOR0.bgra;
        gl_Position = ClipPosition(world);
      }
    };
    PixelShader = glsl {
      in vec3 WorldPos;
      in vec3 Normal;
      in vec2 Local;
      in vec4 Weights;
      out vec4 FragColor;

      void main() { FragColor = vec4(LitMix(TileMix(Local, Weights), Normal, WorldPos), 1.0); }
    };
  }
}
