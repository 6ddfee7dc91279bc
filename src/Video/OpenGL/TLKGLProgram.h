#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlk {

class TLKLogger;

// One shader program: a vertex and a fragment shader read from files, attributes bound to their
// position in the order they were added.
class TLKGLProgram {
 public:
  // Reads and compiles both shaders in the current context. Failures are logged and leave the
  // program not ready; it can still be asked everything.
  static std::unique_ptr<TLKGLProgram> initWithVertexShaderFileName(const std::string& vertexShaderPath,
                                                                    const std::string& fragmentShaderPath,
                                                                    TLKLogger& logger);
  ~TLKGLProgram();
  TLKGLProgram(const TLKGLProgram&) = delete;
  TLKGLProgram& operator=(const TLKGLProgram&) = delete;

  // Adds a name once and binds it to its position in the list (before `link`).
  void addAttribute(const std::string& name);
  // Position of the attribute in the list; -1 when it was never added.
  int attributeIndex(const std::string& name) const;
  // Location of a uniform in the linked program; -1 when it has none of that name.
  int uniformIndex(const std::string& name) const;
  bool link();
  void use();
  void validate();

  bool ready() const { return ready_; }
  uint32_t program() const { return program_; }
  const std::string& vertexShaderLog() const { return vertexShaderLog_; }
  const std::string& fragmentShaderLog() const { return fragmentShaderLog_; }
  const std::string& programLog() const { return programLog_; }

 private:
  explicit TLKGLProgram(TLKLogger& logger) : logger_(logger) {}
  // Compiles into `shader`; on failure keeps the compiler's log in `log`.
  bool compileShader(uint32_t& shader, uint32_t type, const std::string& source, std::string& log);
  void deleteShaders();

  TLKLogger& logger_;
  uint32_t program_ = 0;
  uint32_t vertShader_ = 0;
  uint32_t fragShader_ = 0;
  std::vector<std::string> attributes_;
  bool ready_ = false;
  std::string vertexShaderLog_;
  std::string fragmentShaderLog_;
  std::string programLog_;
};

}  // namespace tlk
