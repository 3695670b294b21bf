// Curved pieces: the segment copies carried along an arc that starts at the origin heading +z
// and bends towards +x for a positive radius.
#include "..\Track.fxh"

float SegmentSize;  // one segment's length in mesh units
float Length;       // the primitive's length in mesh units
float Angle;        // the route's angle (radians)
float Radius;       // the arc's radius in mesh units, signed by its direction

glsl {
  vec3 BendPosition(vec4 position) {
    float along = (position.w + position.z) * SegmentSize;
    float turn = along / Radius;
    vec3 onArc = vec3(Radius * (1.0 - cos(turn)), 0.0, Radius * sin(turn));
    vec3 right = vec3(cos(turn), 0.0, -sin(turn));
    return onArc + right * position.x + vec3(0.0, position.y, 0.0);
  }
  vec3 BendNormal(vec4 position, vec3 normal) {
    float turn = (position.w + position.z) * SegmentSize / Radius;
    float c = cos(turn);
    float s = sin(turn);
    return vec3(normal.x * c + normal.z * s, normal.y, -normal.x * s + normal.z * c);
  }
  vec2 BendTexCoord(vec2 texCoord) { return texCoord; }
}
