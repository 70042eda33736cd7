#include <gtest/gtest.h>

#include "image/Text.h"

namespace flashweld {
namespace {

// What a reader is shown of a Latin-1 text: the characters that print as themselves, in UTF-8,
// and the rest as the escapes that Printable uses.
TEST(PrintableLatin1, ShowsPrintingCharactersAsTextAndEscapesTheRest) {
  struct Case {
    std::string latin1;
    std::string shown;
  };
  const Case cases[] = {
      {"ST51XX-DEMO", "ST51XX-DEMO"},
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\xA1\xFF", "\xC2\xA1\xC3\xBF"},  // the first and the last printing ones above ASCII
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x1F\x7F\x80\x9F", "\\x1F\\x7F\\x80\\x9F"},
      {"\xA0", "\\xA0"},  // no-break space: reads as a plain one
      {"\xAD", "\\xAD"},  // soft hyphen: shows only at a line's end
      {"say \"hi\" \\", "say \\x22hi\\x22 \\x5C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableLatin1(c.latin1), c.shown) << Printable(c.latin1);
  }
}

}  // namespace
}  // namespace flashweld
