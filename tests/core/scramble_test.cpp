/*
 * Exercises password scrambling in both of its forms: one writes into a caller's buffer and
 * returns a pointer to the terminating NUL, the other takes and returns std::string. The tests
 * first check the alphabet and shift tables, then that unscrambling restores what was scrambled.
 * The rest pin down the limits: 31 characters at most, a small or empty output area, a null
 * password, and bytes outside the alphabet.
 */
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/scramble.h"

using namespace repl;

namespace {

TEST(Scramble, AlphabetHas125DistinctSingleByteCharactersWithoutNul) {
  // The set drops duplicates, so a size of 125 proves that no character occurs twice.
  std::set<unsigned char> seen(kScrambleAlphabet, kScrambleAlphabet + kScrambleAlphabetSize);
  EXPECT_EQ(seen.size(), 125u);
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_EQ(seen.count('\n'), 0u);
  EXPECT_EQ(seen.count('\r'), 0u);
  EXPECT_LT(*seen.rbegin(), 0x80) << "ASCII only, so UTF-8 passwords stay valid UTF-8";
  for (unsigned char shift : kScrambleShifts) {
    EXPECT_GT(shift, 0);
    EXPECT_LT(shift, 125);
  }
}

TEST(Scramble, EveryByteValueRoundTripsInEveryPosition) {
  // Value 0 is left out because it would end the password early.
  for (int value = 1; value <= 255; ++value) {
    for (size_t position = 0; position < kScrambledPasswordMax; ++position) {
      char password[kScrambledPasswordSize];
      memset(password, 'a', position);
      password[position] = static_cast<char>(value);
      // At the last position, 30, the terminator lands at index 31, still inside the buffer.
      password[position + 1] = '\0';
      char scrambled[kScrambledPasswordSize], clear[kScrambledPasswordSize];
      char* end = ScramblePassword(scrambled, sizeof scrambled, password);
      ASSERT_EQ(end - scrambled, static_cast<long>(position + 1));
      ASSERT_EQ(strlen(scrambled), position + 1) << "a scrambled text holds no NUL";
      end = UnscramblePassword(clear, sizeof clear, scrambled);
      ASSERT_EQ(end - clear, static_cast<long>(position + 1));
      ASSERT_STREQ(clear, password) << "value " << value << " position " << position;
    }
  }
}

TEST(Scramble, ScramblingChangesTheText) {
  std::string scrambled = ScramblePassword("masterkey");
  EXPECT_EQ(scrambled.size(), 9u);
  EXPECT_NE(scrambled, "masterkey");
  EXPECT_EQ(UnscramblePassword(scrambled), "masterkey");
  EXPECT_EQ(ScramblePassword(""), "");
  EXPECT_EQ(UnscramblePassword(""), "");
}

TEST(Scramble, KeepsAtMost31Characters) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty.push_back(static_cast<char>('A' + i % 26));
  // The eight spare bytes show that the 31-character limit holds even when the output area has
  // room for more.
  char out[kScrambledPasswordSize + 8];
  memset(out, '#', sizeof out);
  char* end = ScramblePassword(out, sizeof out, forty.c_str());
  EXPECT_EQ(end - out, 31);
  EXPECT_EQ(out[31], '\0');
  EXPECT_EQ(out[32], '#');
  EXPECT_EQ(UnscramblePassword(std::string(out)), forty.substr(0, 31));
  EXPECT_EQ(ScramblePassword(forty), std::string(out));
  EXPECT_EQ(UnscramblePassword(std::string(40, 'x')).size(), 31u);
}

TEST(Scramble, ASmallOutputAreaIsNotOverrun) {
  char out[5];
  memset(out, '#', sizeof out);
  // The stated size of 4 leaves room for three characters and the NUL; the fifth byte must stay
  // '#'.
  char* end = ScramblePassword(out, 4, "secret");
  EXPECT_EQ(end - out, 3);
  EXPECT_EQ(out[3], '\0');
  EXPECT_EQ(out[4], '#');
  EXPECT_EQ(ScramblePassword(out, 0, "secret"), out);
  // With size 0 nothing is written, so the first character from the previous call is still there.
  EXPECT_EQ(out[0], ScramblePassword("s")[0]);
  EXPECT_EQ(ScramblePassword(out, sizeof out, nullptr), out);
  EXPECT_EQ(out[0], '\0');
}

TEST(Scramble, CharactersOutsideTheAlphabetPassUnchanged) {
  // Bytes above 127 (a UTF-8 "é" is C3 A9), LF and CR are not in the alphabet.
  const char* cases[] = {"\xC3\xA9", "\n", "\r", "\xFF\x80"};
  for (const char* c : cases) {
    EXPECT_EQ(ScramblePassword(c), c);
    EXPECT_EQ(UnscramblePassword(c), c);
  }
  std::string mixed = ScramblePassword("p\xC3\xA9w");
  EXPECT_EQ(mixed.substr(1, 2), "\xC3\xA9");
  EXPECT_EQ(UnscramblePassword(mixed), "p\xC3\xA9w");
}

// The explicit length 5 keeps the embedded NUL in the std::string.
TEST(Scramble, StringFormsStopAtNul) { EXPECT_EQ(ScramblePassword(std::string("ab\0cd", 5)), ScramblePassword("ab")); }

}  // namespace
