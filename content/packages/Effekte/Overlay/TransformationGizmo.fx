// The gizmo's lines, rings and disc: one colour per handle, blended over the layout. Without
// "ZEnable" a handle lies on the near plane, so nothing of the gizmo hides it.
float4x4 WORLD;
float4x4 VIEWPROJECTION;
float4 Color = { 1, 1, 1, 1 };
bool ZEnable = true;

technique Default {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZWriteEnable = false;
    CullMode = None;
    VertexShader = glsl {
      in vec3 POSITION;

      void main() {
        vec4 clip = VIEWPROJECTION * (WORLD * vec4(POSITION, 1.0));
        if (!ZEnable) clip.z = 0.0;
        gl_Position = clip;
      }
    };
    PixelShader = glsl {
      out vec4 FragColor;

      void main() { FragColor = Color; }
    };
  }
}
