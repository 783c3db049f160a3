// Mending of damaged settings files before the INI reader sees them.
#include "ui/settings/ini_mend.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace skyfon::settings::ini {
namespace {

TEST(IniMend, LeavesSoundTextsAlone) {
  for (const char* text :
       {"", "[v2.0]\nPower=7\n", "[v2.0]\r\nRT=\"a, b\"\r\n", "RT=\"a\\\"b\"\n", "RT=a\\\\\n",
        "RT=\"multi\\\nline\"\n", "; comment with \" quote\nP=1\n", "RT=x ; trailing \" comment\n",
        "RT=@@Variant(x)\n", "RT=@ByteArray(abc)\n", "RT=@Rect(1 2 3 4)\n", "RT=@String(\\0A)\n",
        "RT=\"@@x\", y\n", "RT=\\x40\\x40x\n", "no line end", "[v2.0]\nPS=\xff\xfe\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Mend(text), std::nullopt);
  }
}

TEST(IniMend, ClosesQuotesAtTheEndOfTheirLine) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"RT=\"open\nP=7\n", "RT=\"open\"\nP=7\n"},
      {"RT=\"open\r\nP=7\r\n", "RT=\"open\"\r\nP=7\r\n"},
      {"RT=\"open", "RT=\"open\""},
      {"RT=\"a\\\"b\nP=7\n", "RT=\"a\\\"b\"\nP=7\n"},
      {"RT=\"a\"b\"\nP=7\n", "RT=\"a\"b\"\"\nP=7\n"},
      {"[v\"2]\nP=7\n", "[v\"2]\"\nP=7\n"},
      {"# \"\nP=7\n", "# \"\"\nP=7\n"},
      {"RT=\"cont\\\nued\nP=7\n", "RT=\"cont\\\nued\"\nP=7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Mend(c.in), std::optional<std::string>(c.out));
  }
}

TEST(IniMend, ReplacesSerializedObjectsHoweverWritten) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"RT=@Variant(\\0\\0\\0\\v\\xff)\nP=7\n", "RT=@ByteArray()\nP=7\n"},
      {"RT=@DateTime(\\0)\n", "RT=@ByteArray()\n"},
      {"RT = \"@Variant(x)\"\n", "RT =@ByteArray()\n"},
      {"RT=\\x40Variant(x)\n", "RT=@ByteArray()\n"},
      {"RT=\\100Variant(x)\n", "RT=@ByteArray()\n"},
      {"RT=@\\x56ariant(x)\n", "RT=@ByteArray()\n"},
      {"RT=a, @Variant(x), b\n", "RT=@ByteArray()\n"},
      {"RT=@Unknown(x)\n", "RT=@ByteArray()\n"},
      {"RT=@Variant(\"open\nP=7\n", "RT=@ByteArray()\nP=7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Mend(c.in), std::optional<std::string>(c.out));
  }
}

TEST(IniMend, MendedTextNeedsNoFurtherMending) {
  for (const char* text : {"RT=\"open\nP=7\n", "RT=@Variant(x)\n", "a=\"\n\"\n\"\nb=\\", "\"\"\"",
                           "=,,,@Variant(", "\\", "\"\\", "a=\"x\\", "a=\"x\\\\", "a=\"\\\r\n",
                           ";\"\n=\"", "\r\r\"\r", "=\"@Variant(\\"}) {
    SCOPED_TRACE(text);
    const std::string once = Mend(text).value_or(text);
    EXPECT_EQ(Mend(once), std::nullopt);
  }
}

TEST(IniMend, AnyMixOfTheSpecialCharactersIsMendedInOnePass) {
  // Every short mix of the characters that carry meaning, in a fixed pseudo-random order.
  const char alphabet[] = "\"\\\n\r;=,@Vx";
  std::uint32_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    state = state * 1103515245u + 12345u;
    const int length = static_cast<int>(state >> 16) % 14;
    for (int k = 0; k < length; ++k) {
      state = state * 1103515245u + 12345u;
      text += alphabet[(state >> 16) % (sizeof alphabet - 1)];
    }
    const std::string once = Mend(text).value_or(text);
    ASSERT_EQ(Mend(once), std::nullopt) << "text: " << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace skyfon::settings::ini
