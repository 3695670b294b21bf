// Shared by the terrain effects of base plates: scene lighting, the pack's per-slot texture
// placement, and the lighting of a weighted mix.
#include "../Common.fxh"

float3 LIGHTPOSITION;
float4 AMBIENTCOLOR;
float4 LIGHTCOLOR;

// Per slot: repetitions per cm and the segment's offset, so textures continue across segments.
float TexScaling[4] = { 0.015, 0.015, 0.015, 0.015 };
float2 TexOffset[4] = { 0, 0, 0, 0, 0, 0, 0, 0 };
// The pack's place on the segment: the first pack covers the ground, later ones add to it.
float BlendingEnabled = 0;

glsl {
  // Texture coordinate of slot i at a point of the segment (x, z in cm).
  vec2 TileCoord(vec2 local, int i) { return local * TexScaling[i] + TexOffset[i]; }

  vec3 LitMix(vec3 mixed, vec3 normal, vec3 worldPosition) {
    return mixed * PointLight(normal, worldPosition, LIGHTPOSITION, AMBIENTCOLOR, LIGHTCOLOR);
  }
}
