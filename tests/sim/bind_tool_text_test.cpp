// The bind tool's text files as the tool and the front end both read them:
// line ends, empty lines, and the owner and path of a list line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/tools/bind_tool_text.h"

namespace {

// Pins down how the bind tool's text is cut into lines and how a list line is split into owner and
// path. BindToolLines takes a run of CR and LF as one separator and yields no empty lines, but
// keeps blanks; SplitBindToolListLine cuts at the first blank and leaves later ones in the path.
TEST(BindToolText, AnyRunOfLineEndsEndsALine) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"only line ends", "\r\n\n\r\r\n", {}},
      {"CR LF", "a b\r\nc d\r\n", {"a b", "c d"}},
      {"lone LF and lone CR", "a\nb\rc", {"a", "b", "c"}},
      {"a run of ends is one end", "a\r\n\r\n\n\rb\r\n", {"a", "b"}},
      {"last line without an end", "a\r\nlast", {"a", "last"}},
      {"leading ends", "\n\nfirst\n", {"first"}},
      {"blanks are kept", "  x  \n \n", {"  x  ", " "}},
      {"other control bytes are text", std::string("a\tb\0c\n", 6), {std::string("a\tb\0c", 5)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::BindToolLines(c.content), c.lines) << c.name;
  }
}

TEST(BindToolText, AListLineIsOwnerBlankPath) {
  struct Case {
    const char* line;
    std::optional<std::string> owner;
    std::string path;
  };
  // An empty owner or path still makes an entry; only a line without a blank gives none. In "owner
  // two" the second blank stays, so the path is " two".
  const Case cases[] = {
      {"ms_tcpip ms_tcpip->{7D2E0000-4E4C-4D00-8000-000000000001}", "ms_tcpip",
       "ms_tcpip->{7D2E0000-4E4C-4D00-8000-000000000001}"},
      {"owner path with blanks", "owner", "path with blanks"},
      {"owner ", "owner", ""},
      {" path", "", "path"},
      {"owner  two", "owner", " two"},
      {"no-blank-at-all", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::optional<sim::BindToolListLine> entry = sim::SplitBindToolListLine(c.line);
    // Stops on a mismatch, so the expected owner is known to be set when it is read below.
    ASSERT_EQ(entry.has_value(), c.owner.has_value()) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->owner, *c.owner) << c.line;
    EXPECT_EQ(entry->path, c.path) << c.line;
  }
}

}  // namespace
