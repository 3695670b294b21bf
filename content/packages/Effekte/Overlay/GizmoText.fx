// The gizmo's axis letters: flat shapes in a unit square, turned to face the viewer by the
// camera's right and up vectors and placed at "Offset" from the gizmo's centre (in gizmo units).
float4x4 WORLD;
float4x4 VIEWPROJECTION;
float4 Color = { 1, 1, 1, 1 };
float3 UpVector = { 0, 1, 0 };
float3 RightVector = { 1, 0, 0 };
float3 Offset = { 0, 0, 0 };

technique Default {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    ZWriteEnable = false;
    CullMode = None;
    VertexShader = glsl {
      in vec3 POSITION;

      void main() {
        // Letters are a tenth of the gizmo's size.
        vec3 local = Offset + (RightVector * POSITION.x + UpVector * POSITION.y) * 0.1;
        gl_Position = VIEWPROJECTION * (WORLD * vec4(local, 1.0));
      }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = Color; }
    };
  }
}
