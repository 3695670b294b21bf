// Flexible pieces: segment copy k runs from polyline point k to point k + 1, turned by the
// points' headings.
#include "..\Track.fxh"

// Per point: sine and cosine of the heading, x and z in the track frame (world units).
float4 SegmentInfo[64];
// World units per mesh unit (the gauge's scale).
float SegmentSize;

glsl {
  void Heading(vec4 position, out vec2 place, out vec2 sineCosine) {
    int k = int(position.w);
    vec4 from = SegmentInfo[k];
    vec4 to = SegmentInfo[min(k + 1, 63)];
    place = mix(from.zw, to.zw, position.z) / SegmentSize;
    sineCosine = normalize(mix(from.xy, to.xy, position.z));
  }
  vec3 BendPosition(vec4 position) {
    vec2 place;
    vec2 sc;
    Heading(position, place, sc);
    vec3 right = vec3(sc.y, 0.0, -sc.x);
    return vec3(place.x, 0.0, place.y) + right * position.x + vec3(0.0, position.y, 0.0);
  }
  vec3 BendNormal(vec4 position, vec3 normal) {
    vec2 place;
    vec2 sc;
    Heading(position, place, sc);
    return vec3(normal.x * sc.y + normal.z * sc.x, normal.y, -normal.x * sc.x + normal.z * sc.y);
  }
  vec2 BendTexCoord(vec2 texCoord) { return texCoord; }
}
