// Preprocessing of the control file into its ".intern" copy: "$set" symbols, "//" glue, "#" comments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "common/fatal.h"
#include "config/control_file.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"

namespace {

const char* const kSymbolRule = "\n-----------------------------------------------------------";

bool EndsToken(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The symbol name at a "$": the text up to the next blank, tab or line end, cut at its first "//"
// and then at its first ";".
std::string SymbolToken(const std::string& text, size_t start) {
  // The "$" is part of the name. Both "$year//.grd" and "$year;x" give "$year", while "$year.grd"
  // is looked up as that whole text.
  size_t end = start;
  while (end < text.size() && !EndsToken(text[end])) ++end;
  std::string token = text.substr(start, end - start);
  const size_t glue = token.find("//");
  if (glue != std::string::npos) token.resize(glue);
  const size_t semicolon = token.find(';');
  if (semicolon != std::string::npos) token.resize(semicolon);
  return token;
}

bool ContainsSymbol(const std::string& text, const std::string& name) {
  for (size_t p = text.find('$'); p != std::string::npos; p = text.find('$', p + 1)) {
    if (SymbolToken(text, p) == name) return true;
  }
  return false;
}

// "#" ends the useful part of a line, which then gets a line end. A blank or tab in front of the
// "#" goes with it; a "#" at position 0 cuts nothing.
void CutComment(std::string& line) {
  const size_t p = line.find('#');
  if (p == std::string::npos || p == 0) return;
  line.resize(line[p - 1] == ' ' || line[p - 1] == '\t' ? p - 1 : p);
  line.push_back('\n');
}

std::vector<std::string> SplitWhitespace(const std::string& text) {
  std::vector<std::string> tokens;
  size_t p = 0;
  while (true) {
    while (p < text.size() && (EndsToken(text[p]) || text[p] == '\v' || text[p] == '\f')) ++p;
    if (p >= text.size()) return tokens;
    const size_t start = p;
    while (p < text.size() && !(EndsToken(text[p]) || text[p] == '\v' || text[p] == '\f')) ++p;
    tokens.push_back(text.substr(start, p - start));
  }
}

// A value that is one decimal or hexadecimal number as a whole.
bool IsOneNumber(const std::string& value) {
  if (value.empty()) return false;
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return end != value.c_str() && static_cast<size_t>(end - value.c_str()) == value.size();
}

// Values accepted here raise no warning when two symbols share them. The special texts match
// anywhere in a value, so "info" passes as well.
bool MayRepeatValue(const std::string& value) {
  if (value.empty() || IsOneNumber(value)) return true;
  for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"}) {
    if (value.find(special) != std::string::npos) return true;
  }
  return false;
}

// Nothing is thrown here: the code that Fatal returns goes back, and the caller throws it.
int SymbolError(DiagStream* diag, const std::string& what, int32_t lineNumber, const std::string& text) {
  return Fatal(diag, error_code::kControlFileValue, kSymbolRule, "\npossible error in control file!\n", what,
               " at line ", lineNumber, ":\n", text,
               "\n\n-----------------------------------------------------------\n");
}

}  // namespace

void defaultini::FreeBuffers(std::string* a, std::string* b, std::string* c, std::string* d, std::string* e,
                             std::string* f) {
  for (std::string* buffer : {a, b, c, d, e, f}) {
    if (buffer != nullptr) std::string().swap(*buffer);
  }
}

// line is edited in place and returned. After each replacement the search starts again at the
// front, so a symbol inside an inserted value is expanded too. The loop ends when no "$" is left.
std::string& defaultini::SubstituteSymbols(std::string& line, int32_t lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int32_t count) {
  CutComment(line);
  // A "$set" line comes back with its symbols intact, so that the second pass of CompileSymbols
  // can recognise it by its "$" and leave it out.
  if (line.find("$set") != std::string::npos) return line;

  const int32_t symbols = std::min<int64_t>(
      {count, static_cast<int64_t>(names.size()) - 1, static_cast<int64_t>(values.size()) - 1});
  int32_t substitutions = 0;
  for (size_t dollar = line.find('$'); dollar != std::string::npos; dollar = line.find('$')) {
    const std::string token = SymbolToken(line, dollar);
    int32_t match = 0;
    // The search stops at the first match, so the first definition of a repeated name is the one
    // that counts.
    for (int32_t i = 1; i <= symbols && match == 0; ++i) {
      if (names[i] == token) match = i;
    }
    if (match == 0) throw SymbolError(diag, "undefined symbol", lineNumber, line);
    const std::string& value = values[match];
    // Without this test the replacement would bring back the same token each time.
    if (ContainsSymbol(value, token)) {
      throw SymbolError(diag, "symbol " + token + " contains its own name", lineNumber, line);
    }
    // Rings through several symbols pass the test above and are stopped by these limits on
    // replacements and line length.
    if (++substitutions > kMaxSubstitutions || line.size() + value.size() > kMaxSubstitutedLine) {
      throw SymbolError(diag, "symbols that expand without end", lineNumber, line);
    }
    line.replace(dollar, token.size(), value);
  }
  // Glue goes last because it marks where a name ends: with "2001" for "$year", "$year//.grd"
  // becomes "2001//.grd" and then "2001.grd". No "//" survives, including those in plain text.
  for (size_t glue = line.find("//"); glue != std::string::npos; glue = line.find("//")) line.erase(glue, 2);
  return line;
}

void defaultini::CompileSymbols(const std::string& controlFileNameArgument, std::string& internName) {
  const std::string source = controlFileNameArgument;  // internName may be the same text
  std::string workingLine;
  std::string readBuffer;
  std::string firstToken;
  std::string thirdToken;
  std::vector<std::string> names(1);  // positions 1..count
  std::vector<std::string> values(1);
  int32_t count = 0;

  *diag << "compiling symbols in control file " << source << "[end-entry]";
  internName = source + ".intern";
  const std::string copyName = internName;

  FILE* input = std::fopen(source.c_str(), "r");
  if (input == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", source);
  FileGuard inputGuard(input);

  // First pass: the symbols, each value substituted with the symbols before it.
  int32_t lineNumber = 0;
  while (entry_text::ReadLine(input, readBuffer)) {
    ++lineNumber;
    if (readBuffer[0] == '#') continue;
    workingLine = " " + readBuffer;
    // A "$set" behind a comment defines nothing.
    CutComment(workingLine);
    if (workingLine.find("$set") == std::string::npos) continue;

    std::vector<std::string> tokens = SplitWhitespace(workingLine);
    // "$set $name = value" fills positions 0 to 3. Shorter lines are padded with empty words and
    // further words are dropped, so the accesses below stay in range and a value ends at its first
    // blank.
    tokens.resize(4);
    firstToken = tokens[0];
    thirdToken = tokens[2];
    const std::string& name = tokens[1];
    if (firstToken.size() > kMaxSetToken || thirdToken.size() > kMaxSetToken) {
      throw SymbolError(diag, "\"$set\" token longer than 99 characters in " + source, lineNumber,
                        workingLine);
    }
    if (name.size() > kMaxSymbolText) {
      throw SymbolError(diag, "symbol name longer than 299 characters in " + source, lineNumber, workingLine);
    }
    if (count >= kMaxSymbols) {
      throw SymbolError(diag, "more than 1999 symbols in " + source, lineNumber, workingLine);
    }
    names.push_back(name);
    values.push_back(tokens[3]);
    std::string value = tokens[3];
    // The new symbol is already listed with its raw text, hence count + 1: "$set $a = $a//x" is
    // then reported as containing its own name, not as undefined. value is a separate copy because
    // the call edits it while reading values.
    SubstituteSymbols(value, lineNumber, names, values, count + 1);
    if (value.size() > kMaxSymbolText) {
      throw SymbolError(diag, "symbol value longer than 299 characters in " + source, lineNumber, value);
    }
    values[count + 1] = value;

    if (count > 0 && !MayRepeatValue(value)) {
      for (int32_t i = 1; i <= count; ++i) {
        if (values[i] != value) continue;
        *diag << "INFO: \n------------------------ WARNING --------------------------"
              << "\npossible error in control file!\n"
              << "content of symbol " << names[i] << " is the same as symbol " << name
              << ", \n (which is: " << values[i] << ").\n"
              << "this may lead to collusions!"
              << "\n-----------------------------------------------------------\n"
              << "[end-entry]";
      }
    }
    ++count;
  }
  // The loop may also have ended on a read error, which would leave symbols missing.
  if (std::ferror(input) != 0) throw Fatal(diag, error_code::kInputFileOpen, "error reading ", source);

  if (std::fseek(input, 0, SEEK_SET) != 0)
    throw Fatal(diag, error_code::kInputFileOpen, "error rewinding ", source);
  std::clearerr(input);
  // Opening empties an older copy, so it waits until all definitions have been accepted.
  controlFile = std::fopen(copyName.c_str(), "w");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", copyName);
  FileGuard copyGuard(controlFile);

  // Second pass: every line substituted and written, except "$set" lines of the first column.
  lineNumber = 0;
  while (entry_text::ReadLine(input, readBuffer)) {
    ++lineNumber;
    // The blank in front moves a "#" of the first column to position 1, where CutComment acts.
    // Such a line shrinks to a line end alone, of which nothing is written below, so it vanishes
    // from the copy.
    workingLine = " " + readBuffer;
    SubstituteSymbols(workingLine, lineNumber, names, values, count);
    // Position 1 is the first column of the source. After substitution a "$" is left only in
    // "$set" lines, so no other line is dropped.
    if (workingLine.size() > 1 && workingLine[1] == '$') continue;
    std::fwrite(workingLine.data() + 1, 1, workingLine.size() - 1, controlFile);
  }
  if (std::ferror(input) != 0) throw Fatal(diag, error_code::kInputFileOpen, "error reading ", source);

  CloseFileOrFail(input, diag, source);
  // The error flag has to be read before fclose ends the stream. fclose flushes what is still
  // buffered, so its own result counts too. controlFile is cleared before the throw and so does
  // not keep a closed stream.
  const bool written = std::ferror(controlFile) == 0;
  const int copyClosed = std::fclose(controlFile);
  controlFile = nullptr;
  if (!written || copyClosed != 0) throw Fatal(diag, error_code::kFileClose, "error closing ", copyName);

  FreeBuffers(&workingLine, &readBuffer, &firstToken, &thirdToken, nullptr, nullptr);
}
