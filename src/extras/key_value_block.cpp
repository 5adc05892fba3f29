// Brace blocks and their key = value pairs.
#include "extras/key_value_block.h"

#include <sstream>
#include <stdexcept>

#include "common/string_helpers.h"
#include "tables/entry_text.h"

namespace key_value_block {

namespace {

bool BlockOnlyWhiteSpace(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The value text of the key standing at keyAt: after the first "=" up to the first ";", both
// searched from the key on. Without a ";" after the "=" it runs to the end of the block; without
// any "=" it is the key's own text up to the ";".
std::string BlockValueText(const std::string& block, size_t keyAt) {
  const size_t equalsAt = block.find('=', keyAt);
  const size_t endAt = block.find(';', keyAt);
  if (equalsAt == std::string::npos) {
    return block.substr(keyAt, endAt == std::string::npos ? std::string::npos : endAt - keyAt);
  }
  if (endAt == std::string::npos || endAt < equalsAt) return block.substr(equalsAt + 1);
  return block.substr(equalsAt + 1, endAt - equalsAt - 1);
}

std::string BlockRequiredValueText(const std::string& block, const std::string& key) {
  const size_t at = entry_text::FindKey(block, key, entry_text::Occurrence::first);
  if (at == std::string::npos) throw std::out_of_range("the key \"" + key + "\" is missing");
  return BlockValueText(block, at);
}

// A formatted read of one value; white space only leaves target unchanged, a text that does not
// begin with a value gives the stream's 0.
template <class T>
void BlockReadFormatted(const std::string& text, T& target) {
  if (BlockOnlyWhiteSpace(text)) return;
  std::istringstream stream(text);
  T value{};
  stream >> value;
  target = value;
}

template <class T>
int32_t BlockReadList(const std::string& block, const std::string& key, std::vector<T>& list) {
  const size_t at = entry_text::FindKey(block, key, entry_text::Occurrence::last);
  if (at == std::string::npos) return 0;
  std::vector<std::string> pieces;
  SplitString(BlockValueText(block, at), " \t;,", pieces);
  for (const std::string& piece : pieces) {
    if (BlockOnlyWhiteSpace(piece)) continue;
    T value{};
    BlockReadFormatted(piece, value);
    list.push_back(value);
  }
  return static_cast<int32_t>(list.size());
}

bool BlockReadPiece(FILE* file, std::string& piece) {
  char buffer[kLineLimit];
  if (std::fgets(buffer, static_cast<int>(sizeof(buffer)), file) == nullptr) return false;
  piece = buffer;
  return true;
}

}  // namespace

std::string ReadBraceBlockLines(FILE* file) {
  std::string text;
  std::string line;
  if (file == nullptr || !BlockReadPiece(file, line)) {
    throw std::logic_error("the control file ends where a block should begin");
  }
  text = line;
  int32_t depth = 1;
  while (true) {
    if (!BlockReadPiece(file, line)) throw std::logic_error("the control file ends inside a block");
    if (line.find('{') != std::string::npos) ++depth;
    if (line.find('}') != std::string::npos) --depth;
    text += line;
    if (depth <= 0 && text.find('}') != std::string::npos) return text;
  }
}

std::string GetBraceBlock(std::string& text) {
  const size_t openAt = text.find('{');
  if (openAt == std::string::npos) throw std::out_of_range("a block without \"{\"");
  const size_t closeAfterOpen = text.find('}', openAt);
  std::string block = closeAfterOpen == std::string::npos ? text.substr(openAt + 1)
                                                          : text.substr(openAt + 1, closeAfterOpen - openAt);
  const size_t firstClose = text.find('}');
  if (firstClose != std::string::npos) text.erase(0, firstClose + 1);
  return block;
}

void ReadKeyInt(const std::string& block, const std::string& key, int32_t& target) {
  BlockReadFormatted(BlockRequiredValueText(block, key), target);
}

void ReadKeyDouble(const std::string& block, const std::string& key, double& target) {
  BlockReadFormatted(BlockRequiredValueText(block, key), target);
}

void ReadKeyString(const std::string& block, const std::string& key, std::string& target) {
  BlockReadFormatted(BlockRequiredValueText(block, key), target);
}

int32_t ReadKeyDoubleList(const std::string& block, const std::string& key, std::vector<double>& list) {
  return BlockReadList(block, key, list);
}

int32_t ReadKeyIntList(const std::string& block, const std::string& key, std::vector<int32_t>& list) {
  return BlockReadList(block, key, list);
}

}  // namespace key_value_block
