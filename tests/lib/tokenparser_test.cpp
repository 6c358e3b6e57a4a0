// Token parser: token rules, line counting, number lists, blocks, levels, error texts, the statement
// splitter and the key/value helpers, plus garbage input for the sanitizers.
#include "lib/tokenparser.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/iosystem.h"
#include "lib/str.h"
#include "tests/support/capturecmdsystem.h"
#include "tests/support/memoryiosystem.h"

namespace {

// Each test gets its own capturing command system and in-memory file system, installed as the
// globals through which the parser reports errors and loads files. Both live as members, so their
// lifetime matches the test object.
class TokenParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any parser is built, so a parser made in the test body reports into this
    // test's capture.
    g_cmdSystem = &cmd;
    g_ioSystem = &io;
  }
  void TearDown() override {
    // Tests that expect syntax errors or warnings read them from cmd.errors. This check still
    // holds for them: none of those texts may count as fatal.
    EXPECT_EQ(cmd.fatalCount, 0) << "parsing must never raise a fatal error";
    // Cleared before the members are destroyed, so nothing run after the test reaches a dead
    // capture object.
    g_cmdSystem = nullptr;
    g_ioSystem = nullptr;
  }

  // Every token of a text, crossing lines.
  static std::vector<std::string> allTokens(const char* text, const char* punctuation = nullptr) {
    // A fresh parser has no level, so the first push cannot be refused; a push only fails once
    // four levels are in use.
    TokenParser parser;
    EXPECT_TRUE(parser.pushText(text));
    // Null keeps the parser's default set, which is empty: with it, "a{b" stays one word.
    if (punctuation)
      parser.setPunctuation(punctuation);
    std::vector<std::string> tokens;
    // 512 bytes hold the longest token the parser builds (511 characters plus the terminator), so
    // the caller's buffer never cuts a token here.
    char token[512];
    // Passing true lets each read cross newlines. The loop stops at the first false, which also
    // comes for an empty quoted string at the very end, so such a string is never collected.
    while (parser.readToken(token, sizeof(token), true))
      tokens.push_back(token);
    return tokens;
  }

  CaptureCmdSystem cmd;
  MemoryIOSystem io;
};

using Tokens = std::vector<std::string>;

TEST_F(TokenParserTest, TokenRules) {
  struct Case {
    const char* text;
    const char* punctuation;
    Tokens expected;
  };
  const Case cases[] = {
      {"a{b", "{", {"a", "{", "b"}},
      {"a{b", nullptr, {"a{b"}},
      {"a{{b}", "{}", {"a", "{", "{", "b", "}"}},
      {"\"x y\" z", nullptr, {"x y", "z"}},
      {"a \"\" b", nullptr, {"a", "", "b"}},
      {"\"a // b /* c\" d", nullptr, {"a // b /* c", "d"}},
      {"\"{a}\"", "{}", {"{a}"}},
      {"/*/ x", nullptr, {"x"}},
      {"a // comment\nb", nullptr, {"a", "b"}},
      {"a /* one\ntwo */ b", nullptr, {"a", "b"}},
      {"a /* never closed", nullptr, {"a"}},
      {"a // no newline", nullptr, {"a"}},
      {"x\"y\"", nullptr, {"x\"y\""}},
      {"  \t\r\n ", nullptr, {}},
      {"", nullptr, {}},
      {"\"unterminated text", nullptr, {"unterminated text"}},
      {"word\"", nullptr, {"word\""}},
      {"a/b", nullptr, {"a/b"}},
      {"(1,2)", "(),", {"(", "1", ",", "2", ")"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(allTokens(c.text, c.punctuation), c.expected) << "text: " << c.text;
}

TEST_F(TokenParserTest, EmptyQuotedStringAtTheEndReadsFalse) {
  TokenParser parser;
  parser.pushText("a \"\"");
  char token[512];
  ASSERT_TRUE(parser.readToken(token, sizeof(token), true));
  // In the middle of a text "" is a token, as TokenRules shows. As the last thing in the text it
  // reads false, and the buffer is left holding the empty string.
  EXPECT_FALSE(parser.readToken(token, sizeof(token), true));
  EXPECT_STREQ(token, "");
}

TEST_F(TokenParserTest, ReadingWithoutCrossingLinesStopsAtTheNewline) {
  TokenParser parser;
  parser.pushText("a\nb");
  char token[512];
  ASSERT_TRUE(parser.readToken(token, sizeof(token), false));
  EXPECT_STREQ(token, "a");
  EXPECT_FALSE(parser.readToken(token, sizeof(token), false));
  EXPECT_FALSE(parser.readToken(token, sizeof(token), false)) << "a second read stays at the line end";
  EXPECT_EQ(parser.lineNumber(), 1);
  ASSERT_TRUE(parser.readToken(token, sizeof(token), true));
  EXPECT_STREQ(token, "b");
  EXPECT_EQ(parser.lineNumber(), 2);
}

TEST_F(TokenParserTest, LineCommentEndsBeforeItsNewline) {
  TokenParser parser;
  parser.pushText("a // note\nb\nc");
  char token[512];
  // The line comment stops before its newline, so that newline is still there to end a read that
  // may not cross lines.
  ASSERT_TRUE(parser.readToken(token, sizeof(token), false));
  EXPECT_FALSE(parser.readToken(token, sizeof(token), false))
      << "the comment does not carry the read onto line 2";
  ASSERT_TRUE(parser.readToken(token, sizeof(token), true));
  EXPECT_STREQ(token, "b");
  EXPECT_EQ(parser.lineNumber(), 2) << "the comment's newline is counted";
  ASSERT_TRUE(parser.readToken(token, sizeof(token), true));
  EXPECT_EQ(parser.lineNumber(), 3);
}

// Comments between the tokens of a line, read without crossing lines: the read goes on behind
// each comment on the same line and stops at the first line end, wherever the comments leave it.
TEST_F(TokenParserTest, CommentsInsideALineReadWithoutCrossingLines) {
  struct Case {
    const char* text;
    Tokens expected;  // the tokens of the first line
    int line;         // the line number once the line is read
  };
  const Case cases[] = {
      {"a /* b */ c\nd", {"a", "c"}, 1},
      {"a /* b */ /* c */d\ne", {"a", "d"}, 1},
      {"a/**//**/ b", {"a/**//**/", "b"}, 1},
      {"a /**//**/ b\nc", {"a", "b"}, 1},
      {"a /* b */ // c\nd", {"a"}, 1},
      {"a // b\n// c\nd", {"a"}, 1},
      {"a /* b\nc */ d\ne", {"a", "d"}, 2},
      {"/* a */ /", {"/"}, 1},
      {"/* a */ \"b c\" d", {"b c", "d"}, 1},
      {"/* a */ { b", {"{", "b"}, 1},
      {"a /* b */", {"a"}, 1},
      {"a /* b", {"a"}, 1},
  };
  for (const Case& c : cases) {
    TokenParser parser;
    parser.pushText(c.text);
    parser.setPunctuation("{");
    Tokens got;
    // nextToken returns null where readToken returns false. Here false keeps every read on the
    // first line.
    while (const char* t = parser.nextToken(false))
      got.push_back(t);
    EXPECT_EQ(got, c.expected) << "text: " << c.text;
    EXPECT_EQ(parser.lineNumber(), c.line) << "text: " << c.text;
    // After the line end is reached, a further read stays put rather than stepping past the
    // newline.
    EXPECT_EQ(parser.nextToken(false), nullptr) << "a second read stays at the line end: " << c.text;
  }
}

TEST_F(TokenParserTest, LineNumbersCountEveryNewline) {
  struct Case {
    const char* text;
    int lineOfLastToken;
  };
  const Case cases[] = {
      {"// c\nx", 2},
      {"/* \n */ x", 2},
      {"a\n\n\nx", 4},
      {"a\r\nb\r\nx", 3},
      {"// one\n// two\n\nx", 4},
      {"\"multi\nline\" x", 2},
      {"/* a\nb\nc */ // d\nx", 4},
  };
  for (const Case& c : cases) {
    TokenParser parser;
    parser.pushText(c.text);
    const char* last = nullptr;
    int line = 0;
    while (const char* t = parser.nextToken(true)) {
      last = t;
      // Sampled right after each read, so the value kept is the line on which the read of the last
      // token ended.
      line = parser.lineNumber();
    }
    EXPECT_NE(last, nullptr) << c.text;
    EXPECT_EQ(line, c.lineOfLastToken) << "text: " << c.text;
  }
}

TEST_F(TokenParserTest, LongWordContinuesAsTheNextToken) {
  // 600 characters cut at the parser's 511-character limit: 511 + 89. The rest goes on as the next
  // token, with no separator between them.
  std::string word(600, 'w');
  std::string text = word + " next";
  Tokens tokens = allTokens(text.c_str());
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], std::string(511, 'w'));
  EXPECT_EQ(tokens[1], std::string(89, 'w'));
  EXPECT_EQ(tokens[2], "next");
}

TEST_F(TokenParserTest, LongQuotedStringContinuesInQuotedMode) {
  // The part after the cut holds blanks, a comment sign and punctuation: all of it belongs to the
  // string, and the closing quote must not open a new string.
  std::string body = std::string(511, 'q') + "  tail // x { y";
  // The closing quote sits 16 characters after the cut. Reading it as an opening quote would
  // swallow " after " into a string.
  std::string text = "\"" + body + "\" after \"next one\"";
  // "{" is punctuation here, so the "{" inside the string is the one that must not split it.
  Tokens tokens = allTokens(text.c_str(), "{");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], std::string(511, 'q'));
  EXPECT_EQ(tokens[1], "  tail // x { y");
  EXPECT_EQ(tokens[2], "after");
  EXPECT_EQ(tokens[3], "next one");

  // Exactly 511 characters fit into one token with its closing quote.
  std::string exact = "\"" + std::string(511, 'e') + "\" z";
  // 511 quoted characters fill the token exactly; the quote behind them closes the string and cuts
  // nothing.
  EXPECT_EQ(allTokens(exact.c_str()), (Tokens{std::string(511, 'e'), "z"}));

  // 1,100 characters: three pieces.
  std::string huge = "\"" + std::string(1100, 'h') + "\"";
  // 1100 = 511 + 511 + 78. Every piece stays in quoted mode until the closing quote.
  EXPECT_EQ(allTokens(huge.c_str()),
            (Tokens{std::string(511, 'h'), std::string(511, 'h'), std::string(78, 'h')}));
}

TEST_F(TokenParserTest, TokenWasCut) {
  struct Case {
    std::string text;
    std::vector<bool> cut;
  };
  // Only a token that stopped at 511 characters with more of the same word or string behind it
  // reports a cut. 511 letters then a space or "{" give no cut. 512 give a cut piece and a
  // 1-character rest. 1030 quoted characters give 511 cut, 511 cut, 8 uncut.
  const Case cases[] = {
      {std::string(511, 'w') + " x", {false, false}},
      {std::string(512, 'w') + " x", {true, false, false}},
      {std::string(511, 'w') + "{", {false, false}},
      {"\"" + std::string(511, 'q') + "\" x", {false, false}},
      {"\"" + std::string(512, 'q') + "\" x", {true, false, false}},
      {"\"" + std::string(1030, 'q') + "\"", {true, true, false}},
  };
  for (const Case& c : cases) {
    TokenParser parser;
    parser.pushText(c.text.c_str());
    parser.setPunctuation("{");
    std::vector<bool> cut;
    while (parser.nextToken(true))
      cut.push_back(parser.tokenWasCut());
    EXPECT_EQ(cut, c.cut) << c.text.size();
  }
}

TEST_F(TokenParserTest, SetTokenCutsToTheCallersBuffer) {
  TokenParser parser;
  parser.pushText("abcdefgh rest");
  char small[4];
  // The buffer of 4 takes 3 characters and the terminator, so "abc". The parser's own token still
  // holds the whole word.
  ASSERT_TRUE(parser.readToken(small, sizeof(small), true));
  EXPECT_STREQ(small, "abc");
  EXPECT_STREQ(parser.token(), "abcdefgh");
  // A null buffer of size 0 still reads and reports success; the token is kept only inside the
  // parser.
  EXPECT_TRUE(parser.readToken(nullptr, 0, true));
  EXPECT_STREQ(parser.token(), "rest");
}

TEST_F(TokenParserTest, ReadTokenStringEmptiesOnFailure) {
  TokenParser parser;
  parser.pushText("word");
  String s = "old";
  EXPECT_TRUE(parser.readTokenString(s, true));
  EXPECT_STREQ(s.c_str(), "word");
  // A failed read empties the String rather than leaving the last word in it.
  EXPECT_FALSE(parser.readTokenString(s, true));
  EXPECT_STREQ(s.c_str(), "");
}

TEST_F(TokenParserTest, UnreadAndCheckToken) {
  TokenParser parser;
  parser.pushText("Alpha beta");
  // The comparison ignores case, so "Alpha" matches "alpha".
  EXPECT_TRUE(parser.checkToken("alpha", true));
  // A mismatch does not consume: "beta" is pushed back, so the next check sees it again.
  EXPECT_FALSE(parser.checkToken("gamma", true));
  EXPECT_TRUE(parser.checkToken("BETA", true)) << "a mismatch pushes the token back";
  // At the end of the text the check simply fails. The empty error capture below shows that a
  // failed check reports nothing.
  EXPECT_FALSE(parser.checkToken("beta", true)) << "nothing left to read";
  EXPECT_TRUE(cmd.errors.empty());
}

TEST_F(TokenParserTest, PeekDoesNotConsume) {
  TokenParser parser;
  parser.pushText("first\nsecond");
  const char* peeked = parser.peekToken();
  ASSERT_NE(peeked, nullptr);
  EXPECT_STREQ(peeked, "first");
  EXPECT_STREQ(parser.peekToken(), "first");
  // The peek works on a copy of the level and pushes nothing, so the count stays at the one pushed
  // text.
  EXPECT_EQ(parser.levelCount(), 1);
  EXPECT_STREQ(parser.nextToken(true), "first");
  EXPECT_STREQ(parser.peekToken(), "second");
  // Peeking "second" skips the newline on the copy only; the level's line stays 1 until a real
  // read crosses it.
  EXPECT_EQ(parser.lineNumber(), 1) << "a peek leaves the line alone";
  EXPECT_STREQ(parser.nextToken(true), "second");
  EXPECT_EQ(parser.peekToken(), nullptr);
}

TEST_F(TokenParserTest, PeekKeepsAPushedBackToken) {
  TokenParser parser;
  parser.pushText("a b");
  parser.nextToken(true);
  // The pushed-back "a" is what both the peek and the next read see, ahead of the rest of the
  // text.
  parser.unreadToken();
  EXPECT_STREQ(parser.peekToken(), "a");
  EXPECT_STREQ(parser.nextToken(true), "a");
  EXPECT_STREQ(parser.nextToken(true), "b");
}

TEST_F(TokenParserTest, PeekWithAllLevelsInUse) {
  TokenParser parser;
  parser.pushText("outer");
  parser.pushText("one");
  parser.pushText("two");
  parser.pushText("x y");
  // Four is the most levels a parser takes (a fifth push is refused), so a peek here has no spare
  // level to work in.
  ASSERT_EQ(parser.levelCount(), 4);
  EXPECT_STREQ(parser.peekToken(), "x");
  EXPECT_EQ(parser.levelCount(), 4) << "the caller's level is never popped";
  EXPECT_STREQ(parser.peekToken(), "x");
  EXPECT_STREQ(parser.nextToken(true), "x");
  EXPECT_STREQ(parser.nextToken(true), "y");
  EXPECT_EQ(parser.nextToken(true), nullptr);
  // Popping the exhausted top level resumes the level below where it stood, so the next read gives
  // "two".
  parser.popText();
  EXPECT_STREQ(parser.nextToken(true), "two");
}

TEST_F(TokenParserTest, PeekInsideACutQuotedString) {
  // 520 characters plus " end" make 524 inside the quotes. The first read takes 511, leaving 9 p's
  // and " end" for the peek.
  std::string text = "\"" + std::string(520, 'p') + " end\" z";
  TokenParser parser;
  parser.pushText(text.c_str());
  parser.nextToken(true);
  // The peek must continue the string in quoted mode; otherwise the blank would split the
  // remainder into two words.
  EXPECT_STREQ(parser.peekToken(), (std::string(9, 'p') + " end").c_str());
  EXPECT_STREQ(parser.nextToken(true), (std::string(9, 'p') + " end").c_str());
  EXPECT_STREQ(parser.nextToken(true), "z");
}

// A peek reads a copy of the level with the level's own sets: for every set a peek and then a read
// give the same token, over a text long enough to take the block scans, and the text's length
// stays the whole text's at any point.
TEST_F(TokenParserTest, PeekAndReadAgreeForEverySet) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    // Every piece mixes words, punctuation and parentheses around a variable run of 0 to 36 k's.
    // Every fifth piece puts a line comment on its own line in place of a quoted string, so lines
    // are counted too.
    text += "word" + std::to_string(i) + ",x;y{z}(" + std::string(size_t(i % 37), 'k') + ")";
    text += i % 5 ? " \"q u o t e d\" " : "\n// note\n";
    // Letters such as m and k, and signs such as '.' and '-', are word characters for some sets
    // and separators for others.
    text += "a.b-c:d|e" + std::string(size_t(i % 19), 'm') + "\t";
  }
  struct Case {
    const char* punctuation;
    const char* whitespace;  // null: the default set
  } cases[] = {
      {"", nullptr},
      {"{}(),", nullptr},
      {"{}(),;:|.", " \t\n\r-"},
      {"!#$%&'*+,-./:;<=>?@[]^`{|}~", nullptr},  // more set characters than the block scan takes
      {"(", " \t\n\rkm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.punctuation);
    // Two parsers over the same text with the same sets. One only reads; the other peeks before
    // every read. Any difference between a peek and the read that follows shows up as a mismatch.
    TokenParser plain;
    plain.pushText(text.c_str());
    plain.setPunctuation(c.punctuation);
    plain.setWhitespace(c.whitespace);
    TokenParser peeking;
    peeking.pushText(text.c_str());
    peeking.setPunctuation(c.punctuation);
    peeking.setWhitespace(c.whitespace);
    int tokens = 0;
    for (;;) {
      const char* expected = plain.nextToken(true);
      const char* peeked = peeking.peekToken();
      if (!expected) {
        EXPECT_EQ(peeked, nullptr);
        break;
      }
      ASSERT_NE(peeked, nullptr) << "token " << tokens;
      // Copied to a std::string so the check after the read does not depend on what the peeked
      // pointer refers to by then.
      const std::string peekedText = peeked;
      ASSERT_STREQ(peeking.nextToken(true), expected) << "token " << tokens;
      ASSERT_EQ(peekedText, expected) << "token " << tokens;
      EXPECT_EQ(peeking.lineNumber(), plain.lineNumber());
      ++tokens;
    }
    // 400 pieces give well over a thousand tokens for every set, so the scans are exercised far
    // past the start of the text.
    EXPECT_GT(tokens, 1000);
    // The peeking parser has read the whole text, yet its length is still reported for the whole
    // text.
    EXPECT_EQ(peeking.textLength(), int(text.size()));
  }
}

TEST_F(TokenParserTest, TextLengthIsTheWholeTextOfTheLevel) {
  const std::string outer = "alpha beta gamma";
  const std::string inner(70000, 'z');
  TokenParser parser;
  parser.pushText(outer.c_str());
  parser.nextToken(true);
  parser.pushText(inner.c_str());
  // The inner text of 70,000 characters is measured whole as soon as it is pushed, before anything
  // of it is read.
  EXPECT_EQ(parser.textLength(), 70000);
  parser.nextToken(true);
  EXPECT_EQ(parser.textLength(), 70000) << "reading does not change it";
  parser.popText();
  // The outer level was read up to "alpha" before the push, yet it reports its full 16 characters.
  EXPECT_EQ(parser.textLength(), int(outer.size())) << "the level below measured when asked";
  parser.pushText("");
  EXPECT_EQ(parser.textLength(), 0);
  parser.popText();
  // A null text is accepted as a level and measures 0, like an empty one.
  parser.pushText(nullptr);
  EXPECT_EQ(parser.textLength(), 0);
}

TEST_F(TokenParserTest, PeekTokenOnLine) {
  struct Case {
    const char* text;
    bool afterFirst;
  };
  // True only when another token follows on the same line. A block comment on the line is skipped.
  // A newline or line comment ends the line. An empty quoted string counts only when a real token
  // comes after it.
  const Case cases[] = {
      {"onAction method", true},    {"onAction\nmethod", false}, {"onAction // c\nm", false},
      {"onAction /* c */ m", true}, {"onAction \"q\"", true},    {"onAction", false},
      {"onAction   ", false},       {"onAction \"\"", false},    {"onAction \"\" x", true},
  };
  for (const Case& c : cases) {
    TokenParser parser;
    parser.pushText(c.text);
    ASSERT_STREQ(parser.nextToken(false), "onAction");
    EXPECT_EQ(parser.peekTokenOnLine(), c.afterFirst) << c.text;
    // A second peek gives the same answer, so the first one moved nothing.
    EXPECT_EQ(parser.peekTokenOnLine(), c.afterFirst) << "peeking twice: " << c.text;
    EXPECT_EQ(parser.nextToken(false) != nullptr, c.afterFirst) << "the peek consumed nothing: " << c.text;
  }
  // The event-line pattern: name, optional parameter, method.
  TokenParser parser;
  parser.pushText("onTime 500 fire\nonAction click\n");
  char first[64];
  // The first read may cross lines to reach the event name; the following reads must stay on the
  // line.
  ASSERT_TRUE(parser.readToken(first, sizeof(first), true));
  ASSERT_TRUE(parser.readToken(first, sizeof(first), false));
  // After "500" the peek sees "fire" on the same line. That is how a caller tells an optional
  // parameter from a missing method.
  EXPECT_TRUE(parser.peekTokenOnLine());
  ASSERT_TRUE(parser.readToken(first, sizeof(first), false));
  EXPECT_STREQ(first, "fire");
  EXPECT_FALSE(parser.peekTokenOnLine());
  ASSERT_TRUE(parser.readToken(first, sizeof(first), true));
  ASSERT_TRUE(parser.readToken(first, sizeof(first), false));
  EXPECT_STREQ(first, "click");
  EXPECT_FALSE(parser.peekTokenOnLine());
  // A pushed-back token is still to come.
  parser.unreadToken();
  // The pushed-back "click" counts as a token still on the line, although the position is at the
  // line end.
  EXPECT_TRUE(parser.peekTokenOnLine());
}

TEST_F(TokenParserTest, FifthPushIsRefusedAndLevelsStay) {
  TokenParser parser;
  const char* texts[] = {"l0 a", "l1 b", "l2 c", "l3 d"};
  for (const char* t : texts)
    ASSERT_TRUE(parser.pushText(t));
  parser.nextToken(true);
  // The position of the fourth level after "l3" is read; the refused push must leave it where it
  // is.
  const char* position = parser.textPosition();
  EXPECT_FALSE(parser.pushText("l4"));
  EXPECT_EQ(parser.levelCount(), 4);
  EXPECT_EQ(parser.textPosition(), position);
  // The refused push does not touch the last token either.
  EXPECT_STREQ(parser.token(), "l3");
  EXPECT_STREQ(parser.nextToken(true), "d");
  // Popping a level that has reached the end of its text returns null, not a pointer to its
  // terminator.
  EXPECT_EQ(parser.popText(), nullptr) << "at the end of its text";
  // The third level is read from where it stood before the pushes above it.
  EXPECT_STREQ(parser.nextToken(true), "l2");
  // Popped after "l2", the level returns its remaining text " c" for the caller to go on from.
  EXPECT_STREQ(parser.popText(), " c") << "where the level stood";
}

TEST_F(TokenParserTest, NoLevel) {
  TokenParser parser;
  // Pre-filled, so the check below proves a failed read clears the buffer even when there is no
  // level at all.
  char token[16] = "junk";
  EXPECT_FALSE(parser.readToken(token, sizeof(token), true));
  EXPECT_STREQ(token, "");
  EXPECT_EQ(parser.nextToken(true), nullptr);
  EXPECT_EQ(parser.peekToken(), nullptr);
  EXPECT_FALSE(parser.peekTokenOnLine());
  EXPECT_EQ(parser.popText(), nullptr);
  EXPECT_EQ(parser.textPosition(), nullptr);
  EXPECT_EQ(parser.textStart(), nullptr);
  EXPECT_EQ(parser.textLength(), 0);
  EXPECT_FALSE(parser.skipWhitespaceAndComments(true));
  // The white space set belongs to a level, so with no level nothing is white space.
  EXPECT_FALSE(parser.isWhitespace(' '));
}

TEST_F(TokenParserTest, PushedLevelsInheritPunctuation) {
  TokenParser parser;
  parser.pushText("a,b");
  char old[32];
  // The second argument receives the set being replaced: empty, the default of a fresh level.
  parser.setPunctuation(",", old);
  EXPECT_STREQ(old, "");
  // A new level starts with the punctuation of the level below it, so "," applies here without
  // being set again.
  parser.pushText("c,d");
  // The return value is the previous set, so a caller can restore it.
  EXPECT_STREQ(parser.setPunctuation(";"), ",") << "the previous set comes back";
  EXPECT_STREQ(parser.setPunctuation(","), ";");
  EXPECT_STREQ(parser.getPunctuation(), ",");
  // Negative arguments count down from the current level: -1 is the outer level, which holds ",".
  // -2 lies below every level and reads as empty.
  EXPECT_STREQ(parser.getPunctuation(-1), ",");
  EXPECT_STREQ(parser.getPunctuation(-2), "");
  // allTokens builds its own parser, so this checks the same set on a fresh one.
  EXPECT_EQ(allTokens("c,d", ","), (Tokens{"c", ",", "d"}));
  // 36 characters are given; only the first 31 are kept.
  parser.setPunctuation("0123456789abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(std::strlen(parser.getPunctuation()), 31u) << "sets hold at most 31 characters";
  // Null restores the default white space, which holds the newline and never the terminating NUL.
  parser.setWhitespace(nullptr);
  EXPECT_TRUE(parser.isWhitespace('\n'));
  EXPECT_FALSE(parser.isWhitespace('\0'));
  // A set of just the space makes the tab part of words.
  parser.setWhitespace(" ");
  EXPECT_FALSE(parser.isWhitespace('\t'));
}

TEST_F(TokenParserTest, PunctuationRestoresFromTheReturnedSet) {
  TokenParser parser;
  parser.pushText("a{b}c");
  parser.setPunctuation("{}");
  // The returned pointer names the old set. The call after it must accept it as input, though that
  // call replaces the very set the pointer came from.
  const char* saved = parser.setPunctuation("}");
  parser.setPunctuation(saved);
  EXPECT_STREQ(parser.getPunctuation(), "{}") << "the returned old set is the argument of the next call";
  // Passing the current set back to itself must leave it unchanged.
  parser.setPunctuation(parser.getPunctuation());
  EXPECT_STREQ(parser.getPunctuation(), "{}");
  char tok[32];
  // With the default crossing argument, the first read gives "a" and the second the punctuation
  // "{".
  ASSERT_TRUE(parser.readToken(tok, sizeof(tok)));
  ASSERT_TRUE(parser.readToken(tok, sizeof(tok)));
  EXPECT_STREQ(tok, "{");
}

TEST_F(TokenParserTest, ParseFloats) {
  struct Case {
    const char* text;
    int count;
    char separator;
    bool ok;
    std::vector<float> values;
  };
  // Parentheses around the values are optional. With a separator, each value after the first must
  // follow one. A word that is no number reads 0 and still counts ("1 2 x" succeeds with 0 last).
  // "1.5e" reads 1.5. None of these rows writes an error.
  const Case cases[] = {
      {"( 1 2 3 )", 3, 0, true, {1, 2, 3}},   {"1 2 3", 3, 0, true, {1, 2, 3}},
      {"1 , 2 , 3", 3, ',', true, {1, 2, 3}}, {"( -1.5 2e2 .25 )", 3, 0, true, {-1.5f, 200.0f, 0.25f}},
      {"\n\n 4 5", 2, 0, true, {4, 5}},       {"1 2 x", 3, 0, true, {1, 2, 0}},
      {"1.5e", 1, 0, true, {1.5f}},
  };
  for (const Case& c : cases) {
    TokenParser parser;
    parser.pushText(c.text);
    parser.setPunctuation("(),");
    float out[8] = {};
    EXPECT_EQ(parser.parseFloats(out, c.count, c.separator, false), c.ok) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i)
      EXPECT_FLOAT_EQ(out[i], c.values[i]) << c.text << " #" << i;
    EXPECT_EQ(cmd.errors, "") << c.text;
  }
}

TEST_F(TokenParserTest, ParseFloatsMissingCloseParenthesis) {
  TokenParser parser;
  parser.pushText("( 1 2 )");
  parser.setPunctuation("()");
  float out[3] = {9, 9, 9};
  EXPECT_FALSE(parser.parseFloats(out, 3, 0, false));
  // After "(", the 1 and 2 are read, then ")" is taken as the third value and converts to 0. The
  // closing parenthesis is then sought at the end of the text.
  EXPECT_FLOAT_EQ(out[2], 0.0f) << "the \")\" is read as the third number";
  EXPECT_EQ(cmd.errors.rfind("Syntax Error: parsed '<EOF>' while expecting ')'\n", 0), 0u) << cmd.errors;
  // The CODE line names the parser itself, since the caller passed no source of its own.
  EXPECT_NE(cmd.errors.find("CODE: file 'tokenparser' line '"), std::string::npos);
}

TEST_F(TokenParserTest, ParseFloatsErrorTexts) {
  {
    TokenParser parser;
    parser.pushText("");
    // An empty text reads no values, so a null output array is never written. The message counts 0
    // of 3.
    EXPECT_FALSE(parser.parseFloats(nullptr, 3, 0, false));
    EXPECT_EQ(cmd.errors, "Syntax Error: parsed '0' floats while expecting '3'\n");
  }
  cmd.errors.clear();
  {
    TokenParser parser;
    parser.pushText("1 2\n3");
    float out[3];
    EXPECT_FALSE(parser.parseFloats(out, 3, 0, false));
    EXPECT_EQ(cmd.errors.rfind("Syntax Error: parsed '2' floats while expecting '3'\nSCRIPT_LINE: '1'\n", 0),
              0u)
        << cmd.errors;
  }
  cmd.errors.clear();
  {
    TokenParser parser;
    parser.pushText("1 ; 2");
    parser.setPunctuation(",;");
    float out[2];
    EXPECT_FALSE(parser.parseFloats(out, 2, ',', false));
    // ";" is punctuation here but not the separator ",". The mismatch is reported first, then the
    // count of 1 of 2.
    EXPECT_EQ(cmd.errors.rfind("Syntax Error: parsed ';' while expecting ','\n", 0), 0u) << cmd.errors;
    EXPECT_NE(cmd.errors.find("Syntax Error: parsed '1' floats while expecting '2'\n"), std::string::npos);
  }
}

TEST_F(TokenParserTest, ParseInts) {
  TokenParser parser;
  // 99999999999 is beyond the int range; the read goes on, clamping the value and writing a
  // warning.
  parser.pushText("( 1 -2 99999999999 ) 7 x");
  parser.setPunctuation("()");
  int out[3];
  ASSERT_TRUE(parser.parseInts(out, 3, 0, false));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 2147483647) << "clamped";
  // The parentheses are consumed by parseInts, so the next number is 7.
  EXPECT_EQ(parser.parseInt(), 7);
  // "x" is no number and reads 0.
  EXPECT_EQ(parser.parseInt(), 0);
  EXPECT_EQ(parser.parseInt(), 0) << "nothing left";
  // Nothing is left to read. Unlike parseFloats, parseInts writes no count message, so only the
  // range warning stays in the capture.
  EXPECT_FALSE(parser.parseInts(out, 1, 0, false));
  EXPECT_EQ(cmd.errors, "WARNING: line 1: the number '99999999999' is out of range\n")
      << "parseInts prints no count message; the clamped number is warned about";
}

TEST_F(TokenParserTest, ParseFloatReadsOnlyTheCurrentLine) {
  TokenParser parser;
  parser.pushText("0.5\n2");
  EXPECT_FLOAT_EQ(parser.parseFloat(), 0.5f);
  // The second call is at the line end and returns 0 without crossing it, so "2" is still there
  // for a crossing read.
  EXPECT_FLOAT_EQ(parser.parseFloat(), 0.0f);
  EXPECT_STREQ(parser.nextToken(true), "2");
}

TEST_F(TokenParserTest, NumberConversion) {
  struct Case {
    const char* text;
    double value;
  };
  // Leading blanks and signs are accepted. Conversion stops at the first character that cannot
  // continue a number: "7x" gives 7, and "1,5" gives 1 because the comma is no decimal point.
  // Overflow gives HUGE_VAL, underflow gives -0.0, and "--1" gives 0.
  const Case doubles[] = {{"1.5", 1.5}, {"  -2", -2}, {"+3.25", 3.25}, {"1e3", 1000},       {"abc", 0},
                          {"", 0},      {"7x", 7},    {".5", 0.5},     {"1e999", HUGE_VAL}, {"-1e-999", -0.0},
                          {"--1", 0},   {"-", 0},     {"1,5", 1}};
  for (const Case& c : doubles)
    EXPECT_EQ(textToDouble(c.text), c.value) << c.text;
  struct IntCase {
    const char* text;
    int value;
  };
  // Fractions are dropped ("3.9" gives 3). Values beyond either end of the int range are clamped
  // to it, however many digits they have.
  const IntCase ints[] = {{"42", 42},
                          {" -17", -17},
                          {"+8", 8},
                          {"3.9", 3},
                          {"x", 0},
                          {"2147483647", 2147483647},
                          {"2147483648", 2147483647},
                          {"-2147483648", -2147483647 - 1},
                          {"-99999999999999999999999", -2147483647 - 1},
                          {"123456789012345678901234567890", 2147483647}};
  for (const IntCase& c : ints)
    EXPECT_EQ(textToInt(c.text), c.value) << c.text;
  EXPECT_EQ(textToDouble(nullptr), 0.0);
  EXPECT_EQ(textToInt(nullptr), 0);
}

TEST_F(TokenParserTest, NumberConversionIgnoresTheLocale) {
  const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  // Copied into a std::string, because the pointer setlocale returns may be overwritten by the
  // next setlocale call.
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  bool set = false;
  for (const char* l : locales) {
    // The first locale the system accepts is kept. If none is installed, the parse below runs in
    // the locale already set.
    if (std::setlocale(LC_NUMERIC, l)) {
      set = true;
      break;
    }
  }
  TokenParser parser;
  parser.pushText("1.25 3.5");
  float out[2];
  EXPECT_TRUE(parser.parseFloats(out, 2, 0, false));
  // Put back right after the parse, so the checks and everything run later use the locale the test
  // started with.
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_FLOAT_EQ(out[0], 1.25f);
  EXPECT_FLOAT_EQ(out[1], 3.5f);
  if (!set)
    GTEST_LOG_(INFO) << "no comma-decimal locale installed; checked in the C locale only";
}

TEST_F(TokenParserTest, ExpectTokenErrorTexts) {
  {
    TokenParser parser;
    parser.pushText("a\nb");
    // The match ignores case, so "A" accepts "a".
    ASSERT_TRUE(parser.expectToken("A", false, "src.cpp", 10));
    EXPECT_FALSE(parser.expectToken("b", false, "src.cpp", 11));
    EXPECT_EQ(cmd.errors,
              "Syntax Error: parsed '<newline>' while expecting 'b'\n"
              "SCRIPT_LINE: '1'\n"
              "SCRIPT_DATA:\n"
              "[1] a\n"
              "[2] b\n"
              "CODE: file 'src.cpp' line '11'\n");
  }
  cmd.errors.clear();
  {
    TokenParser parser;
    parser.pushText("x");
    parser.nextToken(true);
    EXPECT_FALSE(parser.expectToken("y", false, nullptr, 0));
    EXPECT_EQ(cmd.errors.rfind("Syntax Error: parsed '<EOF>' while expecting 'y'\n", 0), 0u) << cmd.errors;
    EXPECT_EQ(cmd.errors.find("CODE:"), std::string::npos) << "no source given, no CODE line";
  }
  cmd.errors.clear();
  {
    // Line numbers padded to the digits of the error line; the report ends one line past it.
    std::string text;
    for (int i = 1; i <= 12; ++i)
      text += 'l' + std::to_string(i) + '\n';
    text += "bad\nafter\nunseen\n";
    TokenParser parser;
    parser.pushText(text.c_str());
    while (std::strcmp(parser.nextToken(true), "l12") != 0) {
    }
    EXPECT_FALSE(parser.expectToken("good", true, "x.cpp", 5));
    EXPECT_NE(
        cmd.errors.find(
            "Syntax Error: parsed 'bad' while expecting 'good'\nSCRIPT_LINE: '13'\nSCRIPT_DATA:\n[01] l1\n"),
        std::string::npos)
        << cmd.errors;
    EXPECT_NE(cmd.errors.find("[13] bad\n[14] after\nCODE: file 'x.cpp' line '5'\n"), std::string::npos)
        << cmd.errors;
    EXPECT_EQ(cmd.errors.find("unseen"), std::string::npos);
  }
}

TEST_F(TokenParserTest, LoadFileAndItsErrorReport) {
  // The in-memory file system serves this text under the given path.
  io.files["scripts/a.txt"] = "one\ntwo three";
  TokenParser parser;
  // A file that cannot be loaded pushes no level.
  EXPECT_FALSE(parser.loadFile("missing.txt"));
  EXPECT_EQ(parser.levelCount(), 0);
  ASSERT_TRUE(parser.loadFile("scripts/a.txt"));
  EXPECT_STREQ(parser.nextToken(true), "one");
  EXPECT_FALSE(parser.expectToken("x", true, "caller.cpp", 3));
  // For a loaded file the report names the file and line in place of printing the text.
  EXPECT_EQ(cmd.errors,
            "Syntax Error: parsed 'two' while expecting 'x'\n"
            "SCRIPT: file 'scripts/a.txt' line '2'\n"
            "CODE: file 'caller.cpp' line '3'\n");
  cmd.errors.clear();
  // A text pushed over the file names it as the potential source.
  parser.pushText("inner");
  // The pushed text is no file, so its data is listed. The file below it is named as the possible
  // source, and with no caller source there is no CODE line.
  parser.printErrorReport(nullptr, 0);
  EXPECT_EQ(cmd.errors,
            "SCRIPT_LINE: '1'\nPOTENTIAL_SCRIPT_SOURCE: scripts/a.txt\nSCRIPT_DATA:\n[1] inner\n");
  parser.popText();
  // Even at the end of its text, popping a loaded file level returns null.
  EXPECT_EQ(parser.popText(), nullptr) << "a file level returns nothing";
  // The popped file level gives its text back to the file system exactly once.
  EXPECT_EQ(io.freed, 1);
}

// Numbers no content of the engine comes near: a reader keeps going, but the warning names the
// file and line, whether the text is a loaded file, a declaration copied out of one, or part of it.
TEST_F(TokenParserTest, NumbersOutOfRangeAreWarnedAboutWithTheirFileAndLine) {
  struct Case {
    const char* text;
    bool outOfRange;
  };
  // The bound lies between 4294967295 (accepted) and 4294967296 (warned), in either sign.
  // Exponents count by value, so "1e10" is warned. "inf", "nan", words and the empty text are
  // never numbers out of range.
  for (const Case& c : {Case{"4294967295", false}, Case{"4294967296", true}, Case{"-4294967296999", true},
                        Case{"1e10", true}, Case{"1e400", true}, Case{"0.5", false}, Case{"inf", false},
                        Case{"nan", false}, Case{"word", false}, Case{"", false}})
    EXPECT_EQ(numberOutOfRange(c.text), c.outOfRange) << c.text;
  // Digits inside a name begin no number; an expression's do.
  EXPECT_EQ(findNumberOutOfRange("guiSurf entity4294967296999 maps/4294967296999"), nullptr);
  const char* expression = "\"table[time * 4294967296999.5] + 1\"";
  // Inside the quoted expression the number follows a blank, so it begins a number and is found at
  // its own address.
  EXPECT_EQ(findNumberOutOfRange(expression), std::strstr(expression, "4294967296999.5"));

  // A loaded file: its own name and line, once per text.
  io.files["fx/a.txt"] = "size 1\nvolume 0.5, 4294967296999\ncount 5000000000\n";
  {
    TokenParser parser;
    ASSERT_TRUE(parser.loadFile("fx/a.txt"));
    parser.setPunctuation(",");
    EXPECT_STREQ(parser.nextToken(true), "size");
    EXPECT_EQ(parser.parseInt(), 1);
    EXPECT_STREQ(parser.nextToken(true), "volume");
    float v[2];
    EXPECT_TRUE(parser.parseFloats(v, 2, ','));
    EXPECT_FLOAT_EQ(v[1], 4294967296999.0f) << "the value is still read";
    EXPECT_STREQ(parser.nextToken(true), "count");
    // 5000000000 is also beyond the bound, but the file has already had its one warning, so the
    // capture keeps a single line.
    parser.parseInt();
  }
  EXPECT_EQ(cmd.errors, "WARNING: fx/a.txt line 2: the number '4294967296999' is out of range\n");

  // A declaration body copied out of its file, and blocks of it copied again: the source names
  // the file and the line the body starts on.
  const std::string body = "size 4\nsprite\n{\n  count 70, 90\n  size 4294967296999\n}";
  // The block runs from "  count" up to the closing brace, so it is a copy of part of the body.
  const std::string block = body.substr(body.find("  count"), body.find('}') - body.find("  count"));
  const std::string twice = "a 9999999999\na 9999999999";
  struct Source {
    std::string pushed;
    const char* expected;
  };
  for (const Source& c :
       {Source{body, "WARNING: fx/b.fx line 15: the number '4294967296999' is out of range\n"},
        Source{block, "WARNING: fx/b.fx line 15: the number '4294967296999' is out of range\n"},
        // A text that is no part of the body (a model read while the body is parsed) is not of its file.
        Source{"other 4294967296999", "WARNING: line 1: the number '4294967296999' is out of range\n"}}) {
    cmd.errors.clear();
    // Lives for one pass of the loop. While it exists, warnings for the pushed text are placed by
    // looking that text up in the body.
    const TokenParserSource source("fx/b.fx", body.c_str(), 11);
    TokenParser parser;
    ASSERT_TRUE(parser.pushText(c.pushed.c_str()));
    while (const char* t = parser.nextToken(true))
      parser.warnNumberRange(t);
    EXPECT_EQ(cmd.errors, c.expected) << c.pushed;
  }
  {
    // A copy found twice in the source gives only the file; no source, only the line.
    cmd.errors.clear();
    const TokenParserSource source("fx/c.fx", twice.c_str(), 3);
    // The text of the first argument occurs twice in the source body, so its place there is
    // ambiguous and only the file is named.
    TokenParserSource::warnNumberRange("a 9999999999", "a 9999999999", 1);
    TokenParserSource::warnNumberRange("a 9999999999", twice.c_str(), 2);
    EXPECT_EQ(cmd.errors,
              "WARNING: fx/c.fx: the number '9999999999' is out of range\n"
              "WARNING: fx/c.fx line 4: the number '9999999999' is out of range\n");
  }
  cmd.errors.clear();
  TokenParser parser;
  // No source object is alive here, so the warning gives only the line within the pushed text.
  ASSERT_TRUE(parser.pushText("x\ny 1e20"));
  parser.nextToken(true);
  parser.nextToken(true);
  parser.warnNumberRange(parser.nextToken(true));
  EXPECT_EQ(cmd.errors, "WARNING: line 2: the number '1e20' is out of range\n");
}

TEST_F(TokenParserTest, LoadFileFreesOnRefusedPushAndInDestructor) {
  io.files["f"] = "data";
  {
    TokenParser parser;
    // Three levels are taken, so the file becomes the fourth and last one.
    for (int i = 0; i < 3; ++i)
      parser.pushText("x");
    ASSERT_TRUE(parser.loadFile("f"));
    // The fifth level is refused. The file loaded for it must be given back at once, or the counts
    // below would differ.
    EXPECT_FALSE(parser.loadFile("f"));
    EXPECT_EQ(parser.levelCount(), 4);
  }
  EXPECT_EQ(io.loaded, io.freed) << "the destructor frees loaded levels";
  {
    TokenParser parser;
    ASSERT_TRUE(parser.loadFile("f"));
    g_ioSystem = nullptr;  // the file system is gone before the parser: no leak, no call
  }
  // With the file system gone, the destructor gives nothing back, so exactly one load stays
  // unmatched.
  EXPECT_EQ(io.loaded, io.freed + 1);
}

TEST_F(TokenParserTest, SkipBlock) {
  TokenParser parser;
  parser.pushText("{ a { b } \"}\" } next");
  // Level 0 means the opening "{" is still to be read. The closing quoted "}" counts like a bare
  // one, so the skip ends there and the real "}" is left unread.
  EXPECT_TRUE(parser.skipBlock(0));
  EXPECT_STREQ(parser.nextToken(true), "}") << "the quoted \"}\" closes the block";

  TokenParser open;
  open.pushText("x { y }");
  // The missing "{" is reported as a syntax error and the skip fails.
  EXPECT_FALSE(open.skipBlock(0)) << "x is no {";
  EXPECT_EQ(cmd.errors.rfind("Syntax Error: parsed 'x' while expecting '{'\n", 0), 0u) << cmd.errors;
  cmd.errors.clear();

  TokenParser inside;
  inside.pushText("a { b } } after");
  // Level 1 means one "{" was already read. The inner pair balances, and the first unmatched "}"
  // ends the skip.
  EXPECT_TRUE(inside.skipBlock(1));
  EXPECT_STREQ(inside.nextToken(true), "after");

  TokenParser unbalanced;
  unbalanced.pushText("{ { {");
  // Running out of text with blocks still open counts as a finished skip.
  EXPECT_TRUE(unbalanced.skipBlock(0)) << "the end of the text ends the skip";
}

TEST_F(TokenParserTest, ReadBracedSection) {
  struct Case {
    const char* text;
    bool ok;
    const char* body;
    const char* after;
  };
  // Each line of the body loses at most as much leading white space as the first line has. Four
  // blanks in the first row leave "    c" indented, while two in the last still strip " b" whole.
  // An empty body or a missing brace fails. An unclosed body runs to the end of the text and
  // succeeds.
  const Case cases[] = {
      {"name {\n    a b\n    {\n        c\n    }\n}\nrest", true, "a b\n{\n    c\n}", "rest"},
      {"{ x }", true, "x", nullptr},
      {"{\n\t\tone\n\n\t\ttwo\n}", true, "one\n\ntwo", nullptr},
      {"{}", false, "", nullptr},
      {"{ \n }", false, "", nullptr},
      {"no brace", false, "", nullptr},
      {"{ never closed", true, "never closed", nullptr},
      {"{\n  a\n b\n}", true, "a\nb", nullptr},
  };
  for (const Case& c : cases) {
    TokenParser parser;
    parser.pushText(c.text);
    String body;
    EXPECT_EQ(parser.readBracedSection(body), c.ok) << c.text;
    EXPECT_STREQ(body.c_str(), c.body) << c.text;
    // After a successful read the position sits behind the closing brace, so the next token comes
    // from outside the section.
    const char* next = parser.nextToken(true);
    if (c.after)
      EXPECT_STREQ(next, c.after) << c.text;
    else
      EXPECT_EQ(next, nullptr) << c.text;
  }
  // A pushed-back "{" counts as the opening brace; lines are counted through the body.
  TokenParser parser;
  parser.pushText("decl\n{\n  a\n  b\n}\nz");
  parser.nextToken(true);
  parser.nextToken(true);
  // "{" is pushed back after being read; the section read takes it as its opening brace.
  parser.unreadToken();
  String body;
  EXPECT_TRUE(parser.readBracedSection(body));
  EXPECT_STREQ(body.c_str(), "a\nb");
  EXPECT_STREQ(parser.nextToken(true), "z");
  EXPECT_EQ(parser.lineNumber(), 6);
}

TEST_F(TokenParserTest, ReadLine) {
  TokenParser parser;
  parser.pushText("  bind x \"a\" // comment\n\n set /* c */ y\tz\r\n/* open");
  char line[512];
  ASSERT_TRUE(parser.readLine(line, sizeof(line)));
  // Leading blanks are dropped and the line comment is removed, but the blank in front of it
  // stays.
  EXPECT_STREQ(line, "bind x \"a\" ");
  ASSERT_TRUE(parser.readLine(line, sizeof(line)));
  // The empty line is skipped. The block comment is removed and leaves its two surrounding blanks.
  // The carriage return before the newline is dropped.
  EXPECT_STREQ(line, "set  y\tz");
  EXPECT_EQ(parser.lineNumber(), 3);
  // What is left is a block comment that never closes, so no line is read.
  EXPECT_FALSE(parser.readLine(line, sizeof(line))) << "an unclosed comment at the end";

  std::string longLine(600, 'L');
  TokenParser longParser;
  longParser.pushText(longLine.c_str());
  ASSERT_TRUE(longParser.readLine(line, sizeof(line)));
  // The line is cut to 511 characters to fit the 512-byte buffer.
  EXPECT_EQ(std::strlen(line), 511u);

  TokenParser inline_;
  inline_.pushText("a /* never closed");
  // A line that ends in an unclosed comment fails even though "a" came before it.
  EXPECT_FALSE(inline_.readLine(line, sizeof(line)));
}

TEST_F(TokenParserTest, SkipToLine) {
  TokenParser parser;
  parser.pushText("l1\nl2\nl3 x\nl4");
  EXPECT_TRUE(parser.skipToLine(3));
  EXPECT_STREQ(parser.nextToken(true), "l3");
  EXPECT_EQ(parser.lineNumber(), 3);
  // Jumps also go backwards, to the start of an earlier line.
  EXPECT_TRUE(parser.skipToLine(2));
  EXPECT_STREQ(parser.nextToken(true), "l2");
  EXPECT_TRUE(parser.skipToLine(4));
  EXPECT_STREQ(parser.nextToken(true), "l4");
  EXPECT_FALSE(parser.skipToLine(9));
  EXPECT_FALSE(parser.skipToLine(-1));
  EXPECT_TRUE(parser.skipToLine(1));
  EXPECT_STREQ(parser.nextToken(true), "l1");
}

TEST_F(TokenParserTest, SplitStatements) {
  struct Case {
    const char* text;
    Tokens words;
    int consumed;
  };
  // "consumed" counts the bytes up to and including the ";" or newline that ends the statement:
  // "bind x \"say hi\";" is 16. A quoted ";" is a word. A line comment is consumed along with its
  // newline (10 for "a // note\n"). Leading white space and a "\r\n" at the end are consumed with
  // the statement.
  const Case cases[] = {
      {"bind x \"say hi\"; echo", {"bind", "x", "say hi"}, 16},
      {"echo", {"echo"}, 4},
      {"a b\nc", {"a", "b"}, 4},
      {"say \";\" x; y", {"say", ";", "x"}, 10},
      {"a // note\nb", {"a"}, 10},
      {"; x", {}, 1},
      {"", {}, 0},
      {"  \t a\r\n", {"a"}, 7},
  };
  for (const Case& c : cases) {
    StringList64 list;
    EXPECT_EQ(TokenParser::splitStatements(list, c.text), c.consumed) << c.text;
    Tokens words;
    for (int i = 0; i < list.count; ++i)
      words.push_back(list.strings[i]);
    EXPECT_EQ(words, c.words) << c.text;
    // Indexes past the last word, or below 0, read as the empty string instead of failing.
    EXPECT_STREQ(list.get(list.count), "") << "a missing word reads empty";
    EXPECT_STREQ(list.get(-1), "");
  }
}

TEST_F(TokenParserTest, SplitStatementsLimits) {
  std::string many;
  for (int i = 0; i < 70; ++i)
    many += 'w' + std::to_string(i) + ' ';
  many += "; next";
  StringList64 list;
  int consumed = TokenParser::splitStatements(list, many.c_str());
  EXPECT_EQ(list.count, 64);
  EXPECT_STREQ(list.strings[63], "w63");
  // Words past the 64th are dropped, but the split still runs to the ";", so the caller resumes at
  // " next".
  EXPECT_EQ(many.substr(static_cast<size_t>(consumed)), " next") << "the dropped words are still consumed";

  // 5 words of 511 characters overflow the 2,047-byte buffer after 4 (4 * 512 = 2048 > 2047).
  std::string big;
  for (int i = 0; i < 5; ++i)
    big += std::string(511, static_cast<char>('a' + i)) + " ";
  TokenParser::splitStatements(list, big.c_str());
  // Each 511-character word takes 512 bytes with its terminator. Three fill 1536; the fourth would
  // need 2048, so only three are kept.
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.used(), 3 * 512);
  StringList64 copy = list;
  EXPECT_EQ(copy.count, 3);
  // The copy's words point into its own buffer, so the copy stays valid after the original list
  // changes or goes away.
  EXPECT_EQ(copy.strings[2], copy.buffer + 1024) << "copies point into their own buffer";
}

TEST_F(TokenParserTest, SplitStatementsOverManyStatements) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "cmd" + std::to_string(i) + " arg;";
  const char* p = text.c_str();
  int statements = 0;
  StringList64 list;
  while (*p) {
    // Each call consumes one statement up to its ";", so adding the count steps from statement to
    // statement.
    p += TokenParser::splitStatements(list, p);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(std::string(list.get(0)), "cmd" + std::to_string(statements));
    ++statements;
  }
  EXPECT_EQ(statements, 100);
}

TEST_F(TokenParserTest, AppendPackedRefusesInsteadOfOverflowing) {
  StringList64 list;
  // The return value is the space left: "abc" and its terminator take 4 of the 2,047 bytes.
  EXPECT_EQ(list.appendPacked("abc"), 2047 - 4);
  // An empty word still takes one byte for its terminator.
  EXPECT_EQ(list.appendPacked(""), 2047 - 5);
  std::string fill(2047 - 5 - 1, 'f');
  // 2,041 characters and a terminator use exactly the 2,042 bytes left, leaving 0.
  EXPECT_EQ(list.appendPacked(fill.c_str()), 0);
  // A refused word is not counted, so the count stays at the three stored words.
  EXPECT_EQ(list.appendPacked(""), -1) << "no byte left for a terminator";
  EXPECT_EQ(list.count, 3);

  StringList64 words;
  for (int i = 0; i < 64; ++i)
    ASSERT_GE(words.appendPacked("w"), 0);
  // 64 words is the limit even with space left in the buffer.
  EXPECT_EQ(words.appendPacked("w"), -1);
  EXPECT_EQ(words.count, 64);
}

TEST_F(TokenParserTest, CopyBracedGroup) {
  char out[16];
  // Only the first group is copied, braces included.
  EXPECT_TRUE(copyBracedGroup(out, sizeof(out), "x { a } { b }"));
  EXPECT_STREQ(out, "{ a }");
  // An unclosed group is copied to the end of the text.
  EXPECT_TRUE(copyBracedGroup(out, sizeof(out), "{ open"));
  EXPECT_STREQ(out, "{ open");
  EXPECT_FALSE(copyBracedGroup(out, sizeof(out), "no group"));
  EXPECT_STREQ(out, "");
  // Too long for the 16-byte buffer: the result is empty instead of cut.
  EXPECT_FALSE(copyBracedGroup(out, sizeof(out), "{ this one is far too long }"));
  EXPECT_STREQ(out, "");
  // "{abc}" and its terminator need exactly 6 bytes, so 5 is refused.
  EXPECT_TRUE(copyBracedGroup(out, 6, "{abc}"));
  EXPECT_FALSE(copyBracedGroup(out, 5, "{abc}"));
}

TEST_F(TokenParserTest, FindKeyValueInText) {
  const char* text = "name \"big box\"\nempty \"\"\nEmpty set\nmodel m.dmesh\n";
  // Keys match whatever their case, and the quotes around a value are removed.
  EXPECT_STREQ(findKeyValueInText(text, "def", "NAME"), "big box");
  // "empty" has an empty value, so the search goes on and finds "Empty set".
  EXPECT_STREQ(findKeyValueInText(text, "def", "empty"), "set") << "empty values are passed over";
  EXPECT_STREQ(findKeyValueInText(text, "def", "missing"), "def");
  // With a null default, a missing key gives the empty string.
  EXPECT_STREQ(findKeyValueInText(text, nullptr, "missing"), "");
  EXPECT_STREQ(findKeyValueInText(nullptr, "def", "name"), "");
  EXPECT_STREQ(findKeyValueInText(text, "def", nullptr), "");
  const char* first = findKeyValueInText(text, nullptr, "name");
  const char* second = findKeyValueInText(text, nullptr, "model");
  // The second call did not overwrite the first result: two alternating buffers keep the last two
  // answers.
  EXPECT_STREQ(first, "big box") << "two alternating buffers";
  EXPECT_STREQ(second, "m.dmesh");
  std::string huge(8192, 'k');
  // A single 8,192-character word gives the empty string, neither the default nor part of the
  // word.
  EXPECT_STREQ(findKeyValueInText(huge.c_str(), "def", "k"), "");
}

TEST_F(TokenParserTest, GarbageInputTerminates) {
  std::mt19937 rng(12345);
  // Every sign the token rules treat specially, plus backslashes and number characters, so random
  // texts hit comments, quotes and blocks.
  const char alphabet[] = "ab {}()\";/*\\\n\r\t ,.-0123456789eE";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int length = static_cast<int>(rng() % 1500);
    // Every third round draws bytes 1 to 255 in place of the alphabet. 0 is never drawn, so the
    // text is never cut short.
    bool binary = round % 3 == 0;
    for (int i = 0; i < length; ++i) {
      char c = binary ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % (sizeof(alphabet) - 1)];
      text += c;
    }
    TokenParser parser;
    parser.pushText(text.c_str());
    parser.setPunctuation("{}(),;");
    int steps = 0;
    for (;;) {
      // Progress is bounded: 10,000 calls on a text of under 1,500 bytes means some call stopped
      // moving.
      ASSERT_LT(++steps, 10000) << "no progress";
      const char* before = parser.textPosition();
      switch (rng() % 9) {
        case 0:
          parser.peekToken();
          break;
        case 1:
          parser.peekTokenOnLine();
          break;
        case 2: {
          float f[3];
          // Random separator and last argument, so both kinds of number list are driven into
          // garbage.
          parser.parseFloats(f, 3, rng() % 2 ? ',' : 0, rng() % 2);
          break;
        }
        case 3:
          parser.skipBlock(static_cast<int>(rng() % 2));
          break;
        case 4: {
          String s;
          parser.readBracedSection(s);
          break;
        }
        case 5: {
          char line[64];
          parser.readLine(line, sizeof(line));
          break;
        }
        default: {
          char token[512];
          parser.readToken(token, sizeof(token), rng() % 2);
          break;
        }
      }
      // Reaching the terminator ends the round.
      if (!*parser.textPosition())
        break;
      // If nothing moved the position, a crossing read is tried. Only if that also finds nothing
      // at the end of the text is the parser taken as finished.
      if (parser.textPosition() == before && parser.nextToken(true) == nullptr && !*parser.textPosition())
        break;
    }
    StringList64 list;
    const char* p = text.c_str();
    while (*p) {
      int used = TokenParser::splitStatements(list, p);
      // A split must consume at least one byte, or this loop would never end.
      ASSERT_GT(used, 0);
      p += used;
    }
    findKeyValueInText(text.c_str(), "d", "a");
  }
}

}  // namespace

namespace {

// Words, white space and punctuation only: what the 16-byte word scan must agree with.
std::vector<std::string> referenceWords(const std::string& text, const std::string& punctuation,
                                        const std::string& whitespace) {
  std::vector<std::string> out;
  std::string word;
  // Words longer than 511 characters are split into 511-character pieces, as the parser cuts them.
  auto flush = [&] {
    for (size_t at = 0; at < word.size(); at += 511)
      out.push_back(word.substr(at, 511));
    word.clear();
  };
  for (char c : text) {
    // White space is tested first, so a character in both sets counts as white space. The
    // reference knows no comments or quotes, so callers keep "/" and "\"" out of its texts.
    if (whitespace.find(c) != std::string::npos) {
      flush();
    } else if (punctuation.find(c) != std::string::npos) {
      flush();
      out.push_back(std::string(1, c));
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

}  // namespace

// Random texts that end right before an unreadable page, with control and high bytes inside words
// (false candidates of the wide scan), long words, and set sizes on both sides of the wide scan's
// limit.
TEST_F(TokenParserTest, WordScanAgreesWithTheRulesUpToAPageEnd) {
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages: the text goes at the end of the first, and the second is made unreadable, so any
  // read past the NUL faults.
  char* pages = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_NONE), 0);
  struct Sets {
    std::string punctuation;
    std::string whitespace;
  } sets[] = {
      {"{}(),", " \t\n\r"},
      {"", " \t\n\r"},
      {"!#$%&()*+,-.:;<=>?@[]^`{|}~", " \t\n\r"},  // more than 16 set characters: byte by byte
      {"(", "\t\n"},                               // a space inside words
  };
  // Control and high bytes fall inside words and must not end them, however the scan tests
  // characters.
  const char alphabet[] = {'a', 'b', '7', '.', '-', ' ', '\t', '\n', '(', ')', ',', '{', '\x01', '\x1f',
                           '\xe9', '\xff', '~', '!'};
  std::mt19937 rng(11);
  for (const Sets& s : sets) {
    for (int round = 0; round < 120; ++round) {
      const int length = int(rng() % 1200);
      const bool longWord = rng() % 4 == 0;
      std::string text;
      for (int i = 0; i < length; ++i)
        text += longWord && i > 20 && i < 900 ? 'w' : alphabet[rng() % sizeof(alphabet)];
      // A text that does not fit in one page with its NUL is skipped.
      if (size_t(page) < text.size() + 1)
        continue;
      // No comment or quote starts: those rules are tested apart.
      for (char& c : text)
        if (c == '/' || c == '"')
          c = 'q';
      // The NUL lands on the last readable byte, right before the unreadable page.
      char* start = pages + page - long(text.size()) - 1;
      std::memcpy(start, text.c_str(), text.size() + 1);
      TokenParser parser;
      parser.pushText(start);
      parser.setPunctuation(s.punctuation.c_str());
      parser.setWhitespace(s.whitespace.c_str());
      std::vector<std::string> got;
      while (const char* t = parser.nextToken(true))
        got.push_back(t);
      ASSERT_EQ(got, referenceWords(text, s.punctuation, s.whitespace))
          << "punctuation \"" << s.punctuation << "\" round " << round;
    }
  }
  munmap(pages, size_t(page) * 2);
}

// Quoted strings of every length around the 16-byte steps, with newlines, closed and unclosed,
// ending right before an unreadable page: text and line count as the rules say.
TEST_F(TokenParserTest, QuotedScanAgreesUpToAPageEnd) {
  const long page = sysconf(_SC_PAGESIZE);
  char* pages = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_NONE), 0);
  // Every length up to 48 covers the first 16-byte steps one by one; beyond that, steps of 37
  // reach past the 511-character limit.
  for (int length = 0; length < 600; length += (length < 48 ? 1 : 37)) {
    for (bool closed : {true, false}) {
      if (!closed && length == 0)
        continue;  // a lone quote at the end reads nothing (tested above)
      std::string body;
      for (int i = 0; i < length; ++i)
        body += i % 7 == 3 ? '\n' : char('a' + i % 26);
      const std::string text = "\"" + body + (closed ? "\" tail" : "");
      char* start = pages + page - long(text.size()) - 1;
      std::memcpy(start, text.c_str(), text.size() + 1);
      TokenParser parser;
      parser.pushText(start);
      const char* t = parser.nextToken(true);
      ASSERT_NE(t, nullptr) << length;
      const size_t kept = std::min<size_t>(body.size(), 511);
      EXPECT_EQ(std::string(t), body.substr(0, kept)) << length;
      // The line is read after the first token only, so only newlines within the 511 kept
      // characters count.
      int lines = 1;
      for (size_t i = 0; i < kept; ++i)
        lines += body[i] == '\n';
      EXPECT_EQ(parser.lineNumber(), lines) << length;
      // Longer strings leave a remainder token in front of "tail", so the tail is checked only
      // where the string fit whole.
      if (closed && length <= 511) {
        const char* next = parser.nextToken(true);
        ASSERT_NE(next, nullptr) << length;
        EXPECT_STREQ(next, "tail");
      }
    }
  }
  munmap(pages, size_t(page) * 2);
}

// Inputs at the edges of the one-table dispatch and the block scans: numbers, punctuation and
// comment signs next to words, comment and quote characters that are white space or punctuation,
// comments cut by the end of the text, backslashes (no escapes), control and high bytes. Each
// text is read from ordinary memory and again ending right before an unreadable page; the tokens
// and the final line number must be those of the rules.
TEST_F(TokenParserTest, ScanningEdgeCases) {
  struct Case {
    const char* text;
    const char* punctuation;
    const char* whitespace;  // null: the default set
    Tokens expected;
    int line;
  };
  // With "/" as punctuation, "a//b" splits at the first slash, and the "//" after it opens a line
  // comment that hides "b". With "/" or "\"" as white space, neither starts a comment or a string.
  // A quote that is punctuation still opens a string at a token start. Backslashes escape nothing:
  // "\"a\\\"b\"" ends the string after the backslash. Words of 16 and 17 letters sit on either
  // side of one 16-byte step.
  const Case cases[] = {
      {"-0.5e+3 1. .25 0x1F 1e-9", nullptr, nullptr, {"-0.5e+3", "1.", ".25", "0x1F", "1e-9"}, 1},
      {"( 1.5 -2 ){3,4}", "{}(),", nullptr, {"(", "1.5", "-2", ")", "{", "3", ",", "4", "}"}, 1},
      {"}}{{a", "{}", nullptr, {"}", "}", "{", "{", "a"}, 1},
      {"a/b a//b", nullptr, nullptr, {"a/b", "a//b"}, 1},
      {"a/b a//b\nc", "/", nullptr, {"a", "/", "b", "a", "c"}, 2},
      {"/ x", nullptr, nullptr, {"/", "x"}, 1},
      {"a/b a//b", nullptr, " /", {"a", "b", "a", "b"}, 1},
      {"\"a b\" c", nullptr, " \"", {"a", "b", "c"}, 1},
      {"x\"y z\"w", "\"", nullptr, {"x", "y z", "w"}, 1},
      {"\"a\\\"b\"", nullptr, nullptr, {"a\\", "b\""}, 1},
      {"a\\ b\\n", nullptr, nullptr, {"a\\", "b\\n"}, 1},
      {"a /*", nullptr, nullptr, {"a"}, 1},
      {"a /* *", nullptr, nullptr, {"a"}, 1},
      {"a /* \n*", nullptr, nullptr, {"a"}, 2},
      {"a //", nullptr, nullptr, {"a"}, 1},
      {"a /", nullptr, nullptr, {"a", "/"}, 1},
      {"/", nullptr, nullptr, {"/"}, 1},
      {"a/*/", nullptr, nullptr, {"a/*/"}, 1},
      {"a /**/b", nullptr, nullptr, {"a", "b"}, 1},
      {"/* ** \n *** \n ****/ x", nullptr, nullptr, {"x"}, 3},
      {"/* a comment much longer than one block, \n with * and / \n inside it */x\ny", nullptr, nullptr,
       {"x", "y"}, 4},
      {"// one\n// two\nz", nullptr, nullptr, {"z"}, 3},
      {"\"q\"//c\n\"r\"/*\n*/\"s\"", nullptr, nullptr, {"q", "r", "s"}, 3},
      {"\"line\none\" next", nullptr, nullptr, {"line\none", "next"}, 2},
      {"a\x01" "b c\x1f", nullptr, nullptr, {"a\x01" "b", "c\x1f"}, 1},
      {"a\xff" "b\xe9", "\xff", nullptr, {"a", "\xff", "b\xe9"}, 1},
      {"sixteen_letters_ seventeen_letters x", nullptr, nullptr,
       {"sixteen_letters_", "seventeen_letters", "x"}, 1},
      {"fifteen_letters,sixteen_letters_,", ",", nullptr, {"fifteen_letters", ",", "sixteen_letters_", ","}, 1},
  };
  const long page = sysconf(_SC_PAGESIZE);
  char* pages = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_NONE), 0);
  for (const Case& c : cases) {
    const size_t length = std::strlen(c.text);
    // The same text again, ending right before the unreadable page, so a scan that reads ahead of
    // the NUL faults.
    char* atPageEnd = pages + page - long(length) - 1;
    std::memcpy(atPageEnd, c.text, length + 1);
    const std::string copy(c.text);
    // The copy sits in ordinary heap memory; the other pointer ends at the page edge. Both must
    // give the same tokens and line.
    for (const char* text : {copy.c_str(), const_cast<const char*>(atPageEnd)}) {
      TokenParser parser;
      parser.pushText(text);
      parser.setPunctuation(c.punctuation);
      if (c.whitespace)
        parser.setWhitespace(c.whitespace);
      Tokens got;
      while (const char* t = parser.nextToken(true))
        got.push_back(t);
      EXPECT_EQ(got, c.expected) << "text: " << c.text << (text == atPageEnd ? " (page end)" : "");
      EXPECT_EQ(parser.lineNumber(), c.line) << "text: " << c.text;
    }
  }
  munmap(pages, size_t(page) * 2);
}

namespace {

// An unreadable page behind a readable one, for texts that must end right before it.
struct GuardedPage {
  GuardedPage() {
    size = sysconf(_SC_PAGESIZE);
    pages = static_cast<char*>(
        mmap(nullptr, size_t(size) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // If the second page cannot be made unreadable, the mapping is released and marked failed.
    // ok() then reports it, and the destructor skips the unmap.
    if (pages != MAP_FAILED && mprotect(pages + size, size_t(size), PROT_NONE) != 0) {
      munmap(pages, size_t(size) * 2);
      pages = static_cast<char*>(MAP_FAILED);
    }
  }
  ~GuardedPage() {
    if (pages != MAP_FAILED)
      munmap(pages, size_t(size) * 2);
  }
  bool ok() const { return pages != MAP_FAILED; }
  // A copy of `text` whose NUL is the page's last byte.
  const char* atEnd(const std::string& text) {
    // The text and its NUL must fit in one page. Each call writes over the tail of the page, so a
    // pointer from an earlier call no longer holds its text.
    char* start = pages + size - long(text.size()) - 1;
    std::memcpy(start, text.c_str(), text.size() + 1);
    return start;
  }
  long size = 0;
  char* pages = nullptr;
};

// Every token of a text and the line number after each read, crossing lines.
std::vector<std::pair<std::string, int>> tokensAndLines(const char* text, const char* punctuation,
                                                        const char* whitespace) {
  TokenParser parser;
  parser.pushText(text);
  // A null punctuation keeps the default set, as in the other helpers.
  parser.setPunctuation(punctuation);
  if (whitespace)
    parser.setWhitespace(whitespace);
  std::vector<std::pair<std::string, int>> out;
  while (const char* t = parser.nextToken(true))
    out.emplace_back(t, parser.lineNumber());
  return out;
}

}  // namespace

// Word ends for sets that leave the characters of words in one byte range, in two, or scattered
// (digits, letters and bytes above ASCII as set characters, white space above the space, a space
// that is no white space, a newline that is punctuation), with the characters that fall outside
// the ranges inside words. Each text is read at every offset within a 16-byte step, and ending
// right before an unreadable page; tokens and the final line must be those of the rules.
TEST_F(TokenParserTest, WordEndsAgreeWithTheRulesForEverySet) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  struct Sets {
    std::string punctuation;
    std::string whitespace;
  } sets[] = {
      {"{}(),", " \t\n\r"},   // the words' characters in one range
      {"(){};", " \t\n\r"},   // digits and letters in two
      {",{}();", " \t\n\r"},
      {"", " \t\n\r"},
      {"5a.", " \t\n\r"},     // a digit, a letter and the dot end words
      {"\xe9~", " \t\n\r"},   // set characters at the top of the byte range
      {"(", " \t\n\r,-"},     // white space above the space, inside numbers
      {";\n", " \t\r"},       // the statement splitter's sets: a newline is a token
      {"()", "\t\n"},         // a space inside words
  };
  // Letters, digits, signs, blanks and bytes below the space, at 0x7f and above 0x7f, so every set
  // leaves some of them inside words and others outside.
  const char alphabet[] = {'a', 'z', 'Q', '0', '5', '9', '.', '-', '+', '*', '|', '~', '!', '_', ':', '(',
                           ')', ',', ';', '{', '}', ' ', ' ', ' ', '\t', '\r', '\n', '\x01', '\x7f',
                           '\x80', '\xe9', '\xff'};
  std::mt19937 rng(62);
  for (const Sets& s : sets) {
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const int length = int(rng() % 300);
      for (int i = 0; i < length; ++i)
        text += alphabet[rng() % sizeof(alphabet)];
      const Tokens expected = referenceWords(text, s.punctuation, s.whitespace);
      const bool newlineIsSpace = s.whitespace.find('\n') != std::string::npos;
      // Only newlines in the white space set are counted. Where the newline is punctuation it
      // comes back as a token and the line stays 1, as BlanksAndLineEnds also shows.
      const int lines = 1 + (newlineIsSpace ? int(std::count(text.begin(), text.end(), '\n')) : 0);
      std::vector<std::string> buffers;
      for (int shift = 0; shift < 16; ++shift)
        buffers.push_back(std::string(size_t(shift), 'x') + text);
      std::vector<const char*> starts;
      for (int shift = 0; shift < 16; ++shift)
        starts.push_back(buffers[size_t(shift)].c_str() + shift);
      // The seventeenth start ends at the page edge.
      starts.push_back(guard.atEnd(text));
      for (const char* start : starts) {
        TokenParser parser;
        parser.pushText(start);
        parser.setPunctuation(s.punctuation.c_str());
        parser.setWhitespace(s.whitespace.c_str());
        Tokens got;
        while (const char* t = parser.nextToken(true))
          got.push_back(t);
        ASSERT_EQ(got, expected) << "punctuation \"" << s.punctuation << "\" round " << round;
        ASSERT_EQ(parser.lineNumber(), lines) << "punctuation \"" << s.punctuation << "\" round " << round;
      }
    }
  }
}

// White space between tokens: single blanks, runs, CR LF line ends, a space or a newline outside
// the white space set; the line number after each token.
TEST_F(TokenParserTest, BlanksAndLineEnds) {
  using Read = std::pair<std::string, int>;
  struct Case {
    const char* text;
    const char* punctuation;
    const char* whitespace;  // null: the default set
    std::vector<Read> expected;
  };
  const Case cases[] = {
      {"a b  c\t\td", "", nullptr, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}},
      {"a\r\nb\r\n\r\nc\r\n", "", nullptr, {{"a", 1}, {"b", 2}, {"c", 4}}},
      {"\n\n \t(x)\n", "()", nullptr, {{"(", 3}, {"x", 3}, {")", 3}}},
      {"( 1 )\n\t( 2 )", "()", nullptr, {{"(", 1}, {"1", 1}, {")", 1}, {"(", 2}, {"2", 2}, {")", 2}}},
      {"a \n b", "", " \t\r", {{"a", 1}, {"\n", 1}, {"b", 1}}},
      {"a b;c\nd", ";\n", " \t\r", {{"a", 1}, {"b", 1}, {";", 1}, {"c", 1}, {"\n", 1}, {"d", 1}}},
      {"a b\tc", "", "\t", {{"a b", 1}, {"c", 1}}},
      {" \"s\"  \"t\"\n\"u\"", "", nullptr, {{"s", 1}, {"t", 1}, {"u", 2}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokensAndLines(c.text, c.punctuation, c.whitespace), c.expected) << "text: " << c.text;

  // Without crossing lines the read stops at the newline after one blank or several.
  for (const char* text : {"a \nb", "a\t \r\nb", "a\nb"}) {
    TokenParser parser;
    parser.pushText(text);
    ASSERT_STREQ(parser.nextToken(false), "a");
    EXPECT_EQ(parser.nextToken(false), nullptr) << text;
    // Whatever blanks or carriage return come first, the position is left on the newline itself.
    EXPECT_EQ(*parser.textPosition(), '\n') << text;
    ASSERT_STREQ(parser.nextToken(true), "b");
    EXPECT_EQ(parser.lineNumber(), 2) << text;
  }
}

// Whatever changes what the next read must do (a pushed-back token, a cut quoted string, a level
// pushed, peeked or popped, a line or a braced section read, a jump to a line) is seen by the
// next read.
TEST_F(TokenParserTest, TheNextReadFollowsEveryChangeOfState) {
  // 600 quoted characters: 511 and 89 in quoted mode, then "after".
  const std::string longString = "\"" + std::string(600, 's') + "\" after";
  struct Case {
    const char* name;
    std::string text;
    std::function<std::string(TokenParser&)> steps;  // the tokens read, joined by "|"
  };
  // Each step appends what it reads; the steps run in order.
  auto note = [](std::string& s, const std::string& what) {
    if (!s.empty())
      s += '|';
    s += what;
  };
  auto read = [&](TokenParser& p, std::string& s) {
    const char* t = p.nextToken(true);
    note(s, t ? t : "<null>");
  };
  const Case cases[] = {
      {"unread", "a b",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.unreadToken();
         read(p, s);
         read(p, s);
         return s;
       }},
      {"unread twice", "a b",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.unreadToken();
         p.unreadToken();
         read(p, s);
         read(p, s);
         return s;
       }},
      {"unread then peek", "a b c",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.unreadToken();
         const char* peeked = p.peekToken();
         note(s, peeked ? peeked : "<null>");
         read(p, s);
         read(p, s);
         return s;
       }},
      {"peek", "a b",
       [&](TokenParser& p) {
         std::string s;
         const char* peeked = p.peekToken();
         note(s, peeked ? peeked : "<null>");
         read(p, s);
         read(p, s);
         return s;
       }},
      {"unread then read line", "a b c\nd",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.unreadToken();
         char line[64];
         p.readLine(line, sizeof(line));
         note(s, line);
         read(p, s);
         return s;
       }},
      {"unread brace then section", "{ x } y",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.unreadToken();
         String body;
         p.readBracedSection(body);
         note(s, body.c_str());
         read(p, s);
         return s;
       }},
      {"unread then skip to line", "a\nb\nc",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.unreadToken();
         p.skipToLine(3);
         read(p, s);
         return s;
       }},
      {"cut quoted string", longString,
       [&](TokenParser& p) {
         std::string s;
         note(s, std::to_string(std::strlen(p.nextToken(true))));
         note(s, std::to_string(std::strlen(p.nextToken(true))));
         read(p, s);
         read(p, s);
         return s;
       }},
      {"cut quoted string, peeked", longString,
       [&](TokenParser& p) {
         std::string s;
         note(s, std::to_string(std::strlen(p.nextToken(true))));
         const char* peeked = p.peekToken();
         note(s, std::to_string(peeked ? std::strlen(peeked) : 0));
         note(s, std::to_string(std::strlen(p.nextToken(true))));
         read(p, s);
         return s;
       }},
      {"pushed and popped", "a b",
       [&](TokenParser& p) {
         std::string s;
         read(p, s);
         p.pushText("x y");
         read(p, s);
         p.popText();
         read(p, s);
         read(p, s);
         return s;
       }},
      {"every level popped", "a",
       [&](TokenParser& p) {
         std::string s;
         p.popText();
         read(p, s);
         p.unreadToken();
         read(p, s);
         p.pushText("z");
         read(p, s);
         read(p, s);
         return s;
       }},
  };
  // A second unread adds nothing. readLine and skipToLine drop a pushed-back token: the line read
  // gives "b c", then "d". A pushed-back "{" opens the braced section. A peek of a cut string's
  // remainder gives 89, like the read after it. With every level popped, reads and unreads give
  // null until a new text is pushed.
  const std::string expected[] = {
      "a|a|b",
      "a|a|b",
      "a|a|a|b",
      "a|a|b",
      "a|b c|d",
      "{|x|y",
      "a|c",
      "511|89|after|<null>",
      "511|89|89|after",
      "a|x|b|<null>",
      "<null>|<null>|z|<null>",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TokenParser parser;
    parser.pushText(cases[i].text.c_str());
    EXPECT_EQ(cases[i].steps(parser), expected[i]) << cases[i].name;
  }
}

// Quoted strings of every length around the first two 16-byte blocks, with a newline or the end
// of the text among their first characters, read at every offset within a 16-byte step and
// ending right before an unreadable page.
TEST_F(TokenParserTest, QuotedStringsAroundTheFirstBlocks) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  for (int length = 0; length <= 40; ++length) {
    // No newline (-1), a newline among the first three characters, then every seventh position.
    for (int newlineAt = -1; newlineAt < length; newlineAt += (newlineAt < 2 ? 1 : 7)) {
      for (bool closed : {true, false}) {
        std::string body;
        for (int i = 0; i < length; ++i)
          body += i == newlineAt ? '\n' : char('a' + i % 26);
        // A word first, so the string is opened by a read that already moved through the text.
        const std::string text = "x \"" + body + (closed ? "\" tail" : "");
        std::vector<std::string> buffers;
        std::vector<const char*> starts;
        for (int shift = 0; shift < 16; ++shift)
          buffers.push_back(std::string(size_t(shift), ' ') + text);
        for (int shift = 0; shift < 16; ++shift)
          starts.push_back(buffers[size_t(shift)].c_str() + shift);
        starts.push_back(guard.atEnd(text));
        for (const char* start : starts) {
          TokenParser parser;
          parser.pushText(start);
          ASSERT_STREQ(parser.nextToken(true), "x");
          const char* t = parser.nextToken(true);
          // An unclosed quote with nothing behind it gives no token at all.
          if (!closed && length == 0) {
            EXPECT_EQ(t, nullptr) << "a lone quote at the end is no token";
            continue;
          }
          ASSERT_NE(t, nullptr) << length;
          EXPECT_EQ(std::string(t), body) << length << " newline at " << newlineAt;
          EXPECT_TRUE(parser.tokenWasQuoted());
          EXPECT_EQ(parser.lineNumber(), newlineAt >= 0 ? 2 : 1) << length;
          const char* next = parser.nextToken(true);
          if (closed) {
            ASSERT_NE(next, nullptr) << length;
            EXPECT_STREQ(next, "tail");
            // The flag is per token: the word after a quoted string is reported unquoted.
            EXPECT_FALSE(parser.tokenWasQuoted());
          } else {
            EXPECT_EQ(next, nullptr) << length;
          }
        }
      }
    }
  }
}

// Comments of every length around the 16-byte steps of their scans, closed and cut by the end
// of the text, with the token and the line behind them.
TEST_F(TokenParserTest, CommentsAroundTheBlockSteps) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  // Fillers of 0 to 40 characters put the comment ends before, on and after the first two 16-byte
  // steps of the comment scans.
  for (int length = 0; length <= 40; ++length) {
    const std::string filler(size_t(length), 'c');
    struct Case {
      std::string text;
      Tokens expected;
      int line;
    };
    // Line comments closed by a newline or by the end of the text. Block comments closed at once,
    // across a newline, by a run of stars, or cut off after a star or with no star at all.
    const Case cases[] = {
        {"a //" + filler + "\nb", {"a", "b"}, 2},
        {"a //" + filler, {"a"}, 1},
        {"a /*" + filler + "*/b", {"a", "b"}, 1},
        {"a /*" + filler + "\n*/ b", {"a", "b"}, 2},
        {"a /*" + filler + "**/ b", {"a", "b"}, 1},
        {"a /*" + filler + "*", {"a"}, 1},
        {"a /*" + filler, {"a"}, 1},
        // "/*/" closes at once: the filler is a word.
        {"a /*/" + filler + " b", filler.empty() ? Tokens{"a", "b"} : Tokens{"a", filler, "b"}, 1},
    };
    for (const Case& c : cases) {
      const Tokens& expected = c.expected;
      // Each text is read from ordinary memory and again ending right before the unreadable page.
      for (const char* text : {c.text.c_str(), guard.atEnd(c.text)}) {
        TokenParser parser;
        parser.pushText(text);
        Tokens got;
        while (const char* t = parser.nextToken(true))
          got.push_back(t);
        EXPECT_EQ(got, expected) << c.text;
        EXPECT_EQ(parser.lineNumber(), c.line) << c.text;
      }
    }
  }
}
