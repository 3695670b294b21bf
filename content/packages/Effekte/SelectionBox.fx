// The corner brackets of a selected entity: the unit brackets scaled to the marked node's box
// ("BoxScaling") and moved to its centre ("BoxOffset"), in the node's world placement.
float4x4 WORLD;
float4x4 VIEWPROJECTION;
float3 BoxScaling = { 1, 1, 1 };
float3 BoxOffset = { 0, 0, 0 };
float4 Color = { 1, 1, 1, 1 };

technique Default {
  pass P0 {
    VertexShader = glsl {
      in vec3 POSITION;

      void main() {
        vec3 local = POSITION * BoxScaling + BoxOffset;
        gl_Position = VIEWPROJECTION * (WORLD * vec4(local, 1.0));
      }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = Color; }
    };
  }
}
