// Shared by the standard effects: the transforms every effect needs and the lighting model.
// Included by Standard.fx and StandardCAD.fx.

float4x4 WORLD;
float4x4 VIEWPROJECTION;

glsl {
  // The engine's matrices are uploaded as they are, so GLSL multiplies them from the left.
  vec4 WorldPosition(vec3 position) { return WORLD * vec4(position, 1.0); }
  vec4 ClipPosition(vec4 worldPosition) { return VIEWPROJECTION * worldPosition; }

  // Inverse transpose, so that models scaled unevenly keep correct normals.
  vec3 WorldNormal(vec3 normal) {
    return normalize(transpose(inverse(mat3(WORLD))) * normal);
  }

  // One point light without falloff: ambient plus Lambert.
  vec3 PointLight(vec3 normal, vec3 worldPosition, vec3 lightPosition, vec4 ambient,
                  vec4 light) {
    vec3 toLight = normalize(lightPosition - worldPosition);
    float diffuse = max(dot(normalize(normal), toLight), 0.0);
    return ambient.rgb + light.rgb * diffuse;
  }
}
