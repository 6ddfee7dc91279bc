/*
 * Builds a GL shader program from two files. The factory reads both files, creates the program and
 * compiles each shader through `compileShader`, which keeps the compiler log on failure. It
 * attaches both shaders. `link` then frees the shader objects and sets `ready_`; `use` and
 * `uniformIndex` depend on that flag. Each failure is logged and returns an object that is not
 * ready rather than null.
 */
#include "Video/OpenGL/TLKGLProgram.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "Transport/TLKLog.h"

namespace tlk {
namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string shaderInfoLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // A length of 0 or 1 holds at most the terminating NUL, so there is no text.
  if (length <= 1) return {};
  std::string log(size_t(length), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  // Cuts at the first NUL so the string holds only the driver's text, not the terminator.
  log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
  return log;
}

}  // namespace

std::unique_ptr<TLKGLProgram> TLKGLProgram::initWithVertexShaderFileName(
    const std::string& vertexShaderPath, const std::string& fragmentShaderPath, TLKLogger& logger) {
  // Made first so every failure path still returns an object, and its destructor frees whatever
  // was created.
  std::unique_ptr<TLKGLProgram> self(new TLKGLProgram(logger));
  const auto vertexSource = readFile(vertexShaderPath);
  const auto fragmentSource = readFile(fragmentShaderPath);
  if (!vertexSource) {
    TLK_LOG(logger, TLKLogLevelError, "Failed to load vertex shader");
    return self;
  }
  if (!fragmentSource) {
    TLK_LOG(logger, TLKLogLevelError, "Failed to load fragment shader");
    return self;
  }
  // Created only after both files were read, so on a read failure `program_` stays 0 and `link`
  // refuses.
  self->program_ = glCreateProgram();
  if (!self->compileShader(self->vertShader_, GL_VERTEX_SHADER, *vertexSource, self->vertexShaderLog_)) {
    TLK_LOG(logger, TLKLogLevelError, "Failed to compile vertex shader");
    TLK_LOG(logger, TLKLogLevelError, "GLProgram:%@", self->vertexShaderLog_);
    // `compileShader` has reset `vertShader_` to 0, which is what `link` checks to refuse.
    return self;
  }
  if (!self->compileShader(self->fragShader_, GL_FRAGMENT_SHADER, *fragmentSource,
                           self->fragmentShaderLog_)) {
    TLK_LOG(logger, TLKLogLevelError, "Failed to compile fragment shader");
    TLK_LOG(logger, TLKLogLevelError, "GLProgram:%@", self->fragmentShaderLog_);
    return self;
  }
  glAttachShader(self->program_, self->vertShader_);
  glAttachShader(self->program_, self->fragShader_);
  return self;
}

TLKGLProgram::~TLKGLProgram() {
  deleteShaders();
  if (program_ != 0) glDeleteProgram(program_);
}

bool TLKGLProgram::compileShader(uint32_t& shader, uint32_t type, const std::string& source,
                                 std::string& log) {
  shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_TRUE) return true;
  log = shaderInfoLog(shader);
  glDeleteShader(shader);
  // Zeroed so that `deleteShaders` skips it and `link` sees no shader.
  shader = 0;
  return false;
}

void TLKGLProgram::deleteShaders() {
  if (vertShader_ != 0) glDeleteShader(vertShader_);
  if (fragShader_ != 0) glDeleteShader(fragShader_);
  vertShader_ = fragShader_ = 0;
}

void TLKGLProgram::addAttribute(const std::string& name) {
  // Duplicates are ignored, so each name keeps its first position: adding "a", "b", "a" binds a to
  // 0 and b to 1.
  if (std::find(attributes_.begin(), attributes_.end(), name) != attributes_.end()) return;
  attributes_.push_back(name);
  // With no program the name is still listed, so `attributeIndex` answers, but nothing is bound.
  if (program_ != 0) glBindAttribLocation(program_, GLuint(attributes_.size() - 1), name.c_str());
}

int TLKGLProgram::attributeIndex(const std::string& name) const {
  const auto it = std::find(attributes_.begin(), attributes_.end(), name);
  return it == attributes_.end() ? -1 : int(it - attributes_.begin());
}

int TLKGLProgram::uniformIndex(const std::string& name) const {
  // Before a successful link this returns -1 without calling GL.
  return ready_ ? glGetUniformLocation(program_, name.c_str()) : -1;
}

bool TLKGLProgram::link() {
  // Nothing to link when a shader did not load or compile; that was logged already.
  if (program_ == 0 || vertShader_ == 0 || fragShader_ == 0) return false;
  glLinkProgram(program_);
  GLint status = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) {
    TLK_LOG(logger_, TLKLogLevelError, "gl link error");
    return false;
  }
  // A linked program keeps its code, so the shader objects are no longer needed.
  deleteShaders();
  ready_ = true;
  return true;
}

void TLKGLProgram::use() {
  if (ready_) glUseProgram(program_);
}

void TLKGLProgram::validate() {
  if (program_ == 0) return;
  glValidateProgram(program_);
  GLint length = 0;
  glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return;
  std::string log(size_t(length), '\0');
  glGetProgramInfoLog(program_, length, nullptr, log.data());
  // Drops the terminating NUL that `length` counts.
  log.resize(size_t(length - 1));
  programLog_ = format("[%d]%s", length, log);
  TLK_LOG(logger_, TLKLogLevelInfo, "GLProgram validate:%@", programLog_);
}

}  // namespace tlk
