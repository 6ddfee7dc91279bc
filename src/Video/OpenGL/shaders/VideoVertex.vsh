// Shared by every video program: a full-view quad and its texture coordinates.
attribute vec4 position;
attribute vec2 texcoord;

uniform mat4 modelViewProjectionMatrix;

varying vec2 v_texcoord;

void main() {
  gl_Position = modelViewProjectionMatrix * position;
  v_texcoord = texcoord;
}
