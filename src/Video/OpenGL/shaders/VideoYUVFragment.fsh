// A bi-planar full-range YCbCr picture (BT.601) to RGB, looked up through the perspective matrix.
precision highp float;

uniform sampler2D s_texture_y;
uniform sampler2D s_texture_uv;  // Cb in the luminance channel, Cr in alpha
uniform mat3 perspectiveTransform;

varying vec2 v_texcoord;

void main() {
  // The matrix maps each shown coordinate to the coordinate to sample.
  vec3 p = perspectiveTransform * vec3(v_texcoord, 1.0);
  vec2 tc = p.xy / p.z;
  if (p.z <= 0.0 || any(lessThan(tc, vec2(0.0))) || any(greaterThan(tc, vec2(1.0)))) {
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  float y = texture2D(s_texture_y, tc).r;
  vec2 c = texture2D(s_texture_uv, tc).ra - vec2(0.5);
  vec3 rgb = vec3(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x);
  gl_FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
