// An RGB picture (the green-curtain composition) as it is.
precision mediump float;

uniform sampler2D s_texture;

varying vec2 v_texcoord;

void main() {
  // Coordinates beyond the picture are the bars of fit mode.
  if (any(lessThan(v_texcoord, vec2(0.0))) || any(greaterThan(v_texcoord, vec2(1.0)))) {
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    gl_FragColor = vec4(texture2D(s_texture, v_texcoord).rgb, 1.0);
  }
}
