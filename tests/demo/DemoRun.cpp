/*
 * Runs the demo program through the shell as a user would. It captures the exit status, standard
 * output and standard error via files in a per-process scratch folder that is removed when the
 * test program exits. sharedRun caches runs by name so several tests read one.
 */
#include "DemoRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tlk::demo::test {

namespace {

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  // Single quotes keep everything literal; an embedded quote closes the string, adds an escaped
  // quote and reopens it, so it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Everything a test program writes lives in one folder of its own, removed when the program ends.
struct ScratchFolder {
  ScratchFolder()
      : path(std::filesystem::temp_directory_path() / ("tlk-demo-test-" + std::to_string(getpid()))) {}
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

std::filesystem::path freshDirectory(const std::string& name) {
  static ScratchFolder scratch;
  static int counter = 0;
  // The counter makes every call's directory distinct even for a repeated name: 1-options, then
  // 2-run.
  const auto dir = scratch.path / (std::to_string(++counter) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

DemoRun runDemo(const std::vector<std::string>& args) {
  DemoRun run;
  const auto base = freshDirectory("run");
  std::string command = shellQuoted(TLK_DEMO_PROGRAM);
  // Our --out goes first, so that the arguments under test keep their places (and the last word).
  const auto out = std::find(args.begin(), args.end(), "--out");
  // If --out is last with no value, the program still gets its own --out ahead of it.
  if (out == args.end() || out + 1 == args.end()) {
    run.dir = base / "out";
    command += " --out " + shellQuoted(run.dir.string());
  } else {
    run.dir = *(out + 1);
  }
  for (const auto& arg : args) command += " " + shellQuoted(arg);
  const auto outFile = base / "stdout.txt", errFile = base / "stderr.txt";
  command += " >" + shellQuoted(outFile.string()) + " 2>" + shellQuoted(errFile.string());
  const int raw = std::system(command.c_str());
  // A child ended by a signal reports -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  return run;
}

const DemoRun& sharedRun(const std::string& name, const std::vector<std::string>& args) {
  static std::map<std::string, DemoRun> runs;
  auto found = runs.find(name);
  // Later calls with the same name return the first run and ignore their args. Map nodes never
  // move, so the returned reference stays valid.
  if (found == runs.end()) found = runs.emplace(name, runDemo(args)).first;
  return found->second;
}

}  // namespace tlk::demo::test
