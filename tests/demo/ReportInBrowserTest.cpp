// The report opened in a real browser (headless chromium), as a user opens it: from the file, with no
// network. Skipped where chromium is not installed (the test command's set-up installs it).
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "DemoRun.h"
#include "ReportReader.h"

namespace tlk::demo::test {
namespace {

std::optional<std::string> chromium() {
  if (const char* given = std::getenv("TLK_CHROMIUM")) return std::string(given);
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    for (const char* name : {"chromium", "chromium-browser"})
      if (std::filesystem::exists(std::filesystem::path(dir) / name))
        return (std::filesystem::path(dir) / name).string();
  return std::nullopt;
}

struct Loaded {
  int status = -1;
  std::string dom;
  std::vector<std::string> consoleMessages;
  std::vector<std::string> pageRequests;  // what the page asked of the network
};

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// Loads `page` in a fresh profile kept in `dir`, with `action` (--dump-dom, --screenshot=...) in a
// window of `width` × `height`.
Loaded load(const std::string& browser, const std::filesystem::path& page, const std::filesystem::path& dir,
            const std::string& action, int width = 1400, int height = 1000) {
  std::filesystem::create_directories(dir);
  const auto net = dir / "net.json", dom = dir / "dom.html", log = dir / "log.txt";
  const std::string command = quoted(browser) +
                              " --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars"
                              " --user-data-dir=" +
                              quoted((dir / "profile").string()) +
                              " --enable-logging=stderr --v=0 --log-net-log=" + quoted(net.string()) +
                              " --window-size=" + std::to_string(width) + "," + std::to_string(height) + " " +
                              action + " " + quoted("file://" + page.string()) + " >" + quoted(dom.string()) +
                              " 2>" + quoted(log.string());
  Loaded loaded;
  const int raw = std::system(command.c_str());
  loaded.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  loaded.dom = readFile(dom);
  std::istringstream lines(readFile(log));
  std::string line;
  while (std::getline(lines, line))
    if (line.find(":CONSOLE") != std::string::npos) loaded.consoleMessages.push_back(line);
  // The browser's own background traffic carries no initiator; what a page asks for does.
  const Dict events = Dict::parse(readFile(net), nullptr, false);
  if (const Dict* all = events.is_object() ? dict::getArray(events, "events") : nullptr) {
    for (const Dict& e : *all) {
      const Dict* params = dict::getObject(e, "params");
      if (!params) continue;
      const auto url = dict::getString(*params, "url");
      const auto initiator = dict::getString(*params, "initiator");
      if (url && initiator && *initiator != "not an origin") loaded.pageRequests.push_back(*url);
    }
  }
  return loaded;
}

struct Box {
  std::string kind;
  int x, y, width, height;
};

std::vector<Box> figureBoxes(const std::string& dom) {
  static const std::regex figure(
      R"re(<figure class="(\w+)" id="\w+" data-box="(-?\d+),(-?\d+),(\d+),(\d+)")re");
  std::vector<Box> boxes;
  for (std::sregex_iterator it(dom.begin(), dom.end(), figure), end; it != end; ++it)
    boxes.push_back(
        {(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])});
  return boxes;
}

// A screenshot's pixels, RGB. Read with libpng itself: a long report is taller than the library's
// picture decoder accepts.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool read(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    width = int(image.width);
    height = int(image.height);
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
  }
};

struct Ink {
  int64_t marked = 0;    // pixels that are not the white background
  int64_t coloured = 0;  // of them, clearly coloured (the plots' data lines and bars)
};

Ink inkIn(const Screenshot& shot, const Box& box) {
  Ink ink;
  for (int y = std::max(0, box.y + 1); y < std::min(shot.height, box.y + box.height - 1); ++y) {
    for (int x = std::max(0, box.x + 1); x < std::min(shot.width, box.x + box.width - 1); ++x) {
      const uint8_t* p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
      const int lightest = std::max({p[0], p[1], p[2]}), darkest = std::min({p[0], p[1], p[2]});
      if (darkest < 235) ++ink.marked;
      if (lightest - darkest > 80) ++ink.coloured;
    }
  }
  return ink;
}

class ReportInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = chromium();
    if (!browser_) GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it)";
  }
  std::optional<std::string> browser_;
};

// The checks below would notice a page that logs to the console or fetches anything.
TEST_F(ReportInBrowserTest, ChecksSeeConsoleMessagesAndRequests) {
  const auto dir = freshDirectory("browser-control");
  const auto page = dir / "page.html";
  std::ofstream(page) << "<!DOCTYPE html><html><head><script>console.error('broken');</script></head>"
                         "<body><img src=\"http://127.0.0.1:9/missing.png\"/></body></html>";
  const Loaded loaded = load(*browser_, page, dir, "--dump-dom");
  ASSERT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.consoleMessages.size(), 1u);
  ASSERT_FALSE(loaded.pageRequests.empty());
  EXPECT_EQ(loaded.pageRequests.front(), "http://127.0.0.1:9/missing.png");
}

TEST_F(ReportInBrowserTest, ReportLoadsOfflineCleanlyWithEveryFigureDrawn) {
  const DemoRun& run =
      sharedRun("two", {"--members", "2", "--seconds", "3", "--video", "--whiteboard", "--print-seconds"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto report = std::filesystem::absolute(run.dir / "report.html");
  const auto dir = freshDirectory("browser");
  const Loaded loaded = load(*browser_, report, dir / "layout", "--dump-dom");
  ASSERT_EQ(loaded.status, 0);
  EXPECT_TRUE(loaded.consoleMessages.empty()) << loaded.consoleMessages.front();
  EXPECT_TRUE(loaded.pageRequests.empty()) << loaded.pageRequests.front();

  // Where the browser laid out each figure, noted by the page once loaded.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(loaded.dom, size, std::regex(R"re(data-page-size="(\d+),(\d+)")re")));
  const int width = std::stoi(size[1]), height = std::stoi(size[2]);
  const auto boxes = figureBoxes(loaded.dom);
  EXPECT_EQ(boxes.size(), readReport(readFile(report)).figures.size());
  ASSERT_FALSE(boxes.empty());

  const Loaded shot = load(*browser_, report, dir / "screenshot",
                           "--screenshot=" + quoted((dir / "shot.png").string()), width, height);
  ASSERT_EQ(shot.status, 0);
  Screenshot image;
  ASSERT_TRUE(image.read(dir / "shot.png"));
  for (const auto& box : boxes) {
    SCOPED_TRACE(box.kind + " at " + std::to_string(box.x) + "," + std::to_string(box.y));
    ASSERT_GT(box.width, 50);
    ASSERT_GT(box.height, 50);
    ASSERT_LE(box.y + box.height, image.height);
    EXPECT_GT(inkIn(image, box).marked, int64_t(box.width) * box.height / 200);
    // The data itself, left of a plot's legend (whose swatches are coloured too).
    const Box drawingArea{box.kind, box.x, box.y, box.kind == "plot" ? box.width * 3 / 4 : box.width,
                          box.height};
    if (box.kind == "plot" || box.kind == "drawing") {
      EXPECT_GT(inkIn(image, drawingArea).coloured, 30);
    }
  }
}

}  // namespace
}  // namespace tlk::demo::test
