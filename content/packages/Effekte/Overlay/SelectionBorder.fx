// The rubber band: pre-transformed vertices (x, y in client pixels, z, w) with their colour,
// blended over the view.
// "ViewportSize" turns pixels into clip space (y downwards on screen).
float2 ViewportSize = { 640, 480 };

technique Default {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    ZWriteEnable = false;
    CullMode = None;
    VertexShader = glsl {
      in vec4 POSITION;
      in vec4 COLOR0;
      out vec4 Colour;

      void main() {
        vec2 ndc = vec2(POSITION.x / ViewportSize.x * 2.0 - 1.0,
                        1.0 - POSITION.y / ViewportSize.y * 2.0);
        gl_Position = vec4(ndc, 0.5, 1.0);
        Colour = COLOR0;
      }
    };
    PixelShader = glsl {
      out vec4 FragColor;
      in vec4 Colour;

      void main() { FragColor = Colour; }
    };
  }
}
