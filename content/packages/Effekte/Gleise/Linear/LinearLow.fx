// Straight pieces with bed: the single bed segment stretched over the whole primitive.
#include "..\Track.fxh"

// The primitive's length in mesh units, and the segments it stands for (to repeat the texture).
float Length;
float SegmentCount;

glsl {
  vec3 BendPosition(vec4 position) {
    return vec3(position.x, position.y, position.z * Length);
  }
  vec3 BendNormal(vec4 position, vec3 normal) { return normal; }
  vec2 BendTexCoord(vec2 texCoord) { return vec2(texCoord.x, texCoord.y * SegmentCount); }
}
