// The camera picture over a background: green parts of the picture show the background instead.
precision highp float;

uniform sampler2D s_texture_y;
uniform sampler2D s_texture_uv;
uniform sampler2D b_texture;
uniform mat2 b_matrix;  // turns and scales the background about its centre

varying vec2 v_texcoord;

vec3 pictureColor(vec2 tc) {
  float y = texture2D(s_texture_y, tc).r;
  vec2 c = texture2D(s_texture_uv, tc).ra - vec2(0.5);
  return clamp(vec3(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x), 0.0, 1.0);
}

void main() {
  vec3 fg = pictureColor(v_texcoord);
  vec3 bg = texture2D(b_texture, b_matrix * (v_texcoord - vec2(0.5)) + vec2(0.5)).rgb;
  // How much green stands out over the other two channels: a screen green is well above 0.25,
  // skin, grey and white stay below 0.1.
  float greenness = fg.g - max(fg.r, fg.b);
  float backgroundShare = smoothstep(0.12, 0.25, greenness);
  // Green light spilled on the edges of the foreground is taken out.
  vec3 despilled = vec3(fg.r, min(fg.g, max(fg.r, fg.b)), fg.b);
  gl_FragColor = vec4(mix(despilled, bg, backgroundShare), 1.0);
}
