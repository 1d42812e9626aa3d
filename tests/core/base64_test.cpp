#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"

using namespace repl;

namespace {

TEST(Base64, RoundTrips) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"Man", "TWFu"},
      {"Ma", "TWEA"},  // no padding: the short group is encoded as if zero bytes followed
      {"M", "TQAA"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE\x01\x80\x7F", 6), "AP/+AYB/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.text;
    std::string back(c.bytes.size(), '?');
    EXPECT_EQ(Base64Decode(c.text, back.data(), back.size()), c.bytes.size());
    EXPECT_EQ(back, c.bytes) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256 * 3; ++i) all.push_back(static_cast<char>(i * 7));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, DecodingAPaddedGroupStopsBeforeIt) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"Zm9vYg==", "foo"}, {"Zm9vYmE=", "foo"},
      {"Zm9v====", "foo"}, {"Zm9v\nYmFy", "foo"},  // a line break is outside the alphabet too
      {"Zm9vYmF", "foo"},                          // a group cut short by the end of the text
      {"=m9v", ""},
  };
  for (const Case& c : cases) {
    char out[16];
    memset(out, '#', sizeof out);
    size_t n = Base64Decode(c.text, out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.bytes) << c.text;
    EXPECT_EQ(out[n], '#') << "nothing written past the decoded bytes: " << c.text;
  }
}

TEST(Base64, NeverWritesPastTheCallersArea) {
  char out[6];
  memset(out, '#', sizeof out);
  EXPECT_EQ(Base64Encode("foobar", 6, out, 5), 4u);  // the second group does not fit
  EXPECT_EQ(std::string(out, 6), "Zm9v##");

  unsigned char bytes[4];
  memset(bytes, '#', sizeof bytes);
  EXPECT_EQ(Base64Decode("Zm9vYmFy", bytes, 2), 2u);  // count cuts inside the first group
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "fo##");
  EXPECT_EQ(Base64EncodedSize(0), 0u);
  EXPECT_EQ(Base64EncodedSize(1), 4u);
  EXPECT_EQ(Base64EncodedSize(3), 4u);
  EXPECT_EQ(Base64EncodedSize(4), 8u);
}

}  // namespace
