// README and the guide that ships with the plug-ins (docs/RELEASE-README.md)
// both state Extract's reason words and the exit codes of `oxtarn check`.
// Both are held here to the code: the words to those the messages begin with
// in the source, the exit codes to what the command returns, so that neither
// text can drift from the code or from the other.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

const std::string kSource = OXTARN_SOURCE_DIR;
const char* const kDocs[] = {"README.md", "docs/RELEASE-README.md"};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << path;
  return text.str();
}

bool IsWordByte(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// Each run of lower-case letters and "-", starting with a letter, that
// stands between `open` and `close` in `text`.
std::set<std::string> WordsBetween(const std::string& text, char open, const std::string& close) {
  std::set<std::string> words;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    if (end > at + 1 && text[at + 1] != '-' && text.compare(end, close.size(), close) == 0)
      words.insert(text.substr(at + 1, end - at - 1));
  }
  return words;
}

// The words that the failure lines begin with, as the source spells them:
// every string literal that starts "word: " in the messages' files.
std::set<std::string> ReasonWordsInSource() {
  std::set<std::string> words;
  for (const char* file : {"src/engine/messages.cpp", "src/plugin/checked_call.cpp"}) {
    const std::set<std::string> found = WordsBetween(Slurp(kSource + "/" + file), '"', ": ");
    words.insert(found.begin(), found.end());
  }
  words.erase("error");  // the prefix before the word
  return words;
}

// The rows of the table under `header`: first cell, second cell.
std::map<std::string, std::string> TableAfter(const std::string& text, const std::string& header) {
  std::map<std::string, std::string> rows;
  const size_t at = text.find(header);
  if (at == std::string::npos) return rows;
  std::istringstream lines(text.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.size() > 4 && line[0] == '|') {
    const size_t split = line.find(" | ");
    if (line.rfind("|---", 0) == 0 || split == std::string::npos ||
        line.compare(line.size() - 2, 2, " |") != 0)
      continue;
    rows[line.substr(2, split - 2)] = line.substr(split + 3, line.size() - 2 - (split + 3));
  }
  return rows;
}

TEST(Guide, ListsExactlyTheReasonWordsTheMessagesBeginWith) {
  const std::set<std::string> source = ReasonWordsInSource();
  ASSERT_GE(source.size(), 7u);
  // The guide's table of words.
  std::set<std::string> guide;
  for (const auto& [word, meaning] :
       TableAfter(Slurp(kSource + "/docs/RELEASE-README.md"), "| word | the call failed because |"))
    guide.insert(word.substr(1, word.size() - 2));
  EXPECT_EQ(guide, source) << "docs/RELEASE-README.md";
  // README's sentence: "... act on them: `usage` (...), `input`, ...;".
  const std::string readme = Slurp(kSource + "/README.md");
  const size_t from = readme.find("act on them:");
  ASSERT_NE(from, std::string::npos);
  const std::string sentence = readme.substr(from, readme.find(';', from) - from);
  EXPECT_EQ(WordsBetween(sentence, '`', "`"), source) << "README.md";
}

// Each situation, run through the command: the row of its exit code in
// both tables must name it.
TEST(Guide, CheckExitCodesAreTheCommandsOwn) {
  const std::string header = "| `oxtarn check` exits | when |";
  const auto readme = TableAfter(Slurp(kSource + "/" + kDocs[0]), header);
  const auto guide = TableAfter(Slurp(kSource + "/" + kDocs[1]), header);
  ASSERT_EQ(readme.size(), 3u);
  EXPECT_EQ(guide, readme) << "README and the guide give the same table";

  ScratchDir dir;
  const struct {
    const char* phrase;  // what the row of the exit code says
    Bytes input;         // kAbsent: no such file
    const char* tag;
  } situations[] = {
      {"a clean block", "<data>QUJD</data>", "data"},    {"warnings", "<data>QU<b>JD</data>", "data"},
      {"no block (no `<TAG>`", "no block here", "data"}, {"an empty input", "", "data"},
      {"an input that cannot be read", kAbsent, "data"}, {"a usage error", "<data>QUJD</data>", ""},
  };
  for (const auto& s : situations) {
    SCOPED_TRACE(s.phrase);
    const std::string input = dir / "in.txt";
    std::remove(input.c_str());
    if (s.input != kAbsent) WriteFile(input, s.input);
    std::vector<std::string> args = {"check", input};
    if (*s.tag != 0) args.push_back(s.tag);
    const ToolRun run = RunTool(dir, args);
    ASSERT_TRUE(run.finished);
    const auto row = readme.find(std::to_string(run.status));
    ASSERT_NE(row, readme.end()) << "exit " << run.status << " is in no row";
    for (const auto& [code, when] : readme) {
      const bool named = when.find(s.phrase) != std::string::npos;
      EXPECT_EQ(named, code == row->first)
          << "exit " << run.status << ", yet the row of " << code << ": " << when;
    }
  }
}

}  // namespace
}  // namespace oxtarn::test
