// Straight pieces without bed: copy k of the segment lies k segment lengths along z.
#include "..\Track.fxh"

// One segment's length in mesh units.
float Length;

glsl {
  vec3 BendPosition(vec4 position) {
    return vec3(position.x, position.y, (position.w + position.z) * Length);
  }
  vec3 BendNormal(vec4 position, vec3 normal) { return normal; }
  vec2 BendTexCoord(vec2 texCoord) { return texCoord; }
}
