// The keys that the readers of a brace entry look for, collected while a KeyRecord lives, so that
// the keys of the entry that no reader looked for can be reported.
#pragma once

#include <string>
#include <vector>

namespace entry_text {

class KeyRecord {
 public:
  KeyRecord();
  ~KeyRecord();
  KeyRecord(const KeyRecord&) = delete;
  KeyRecord& operator=(const KeyRecord&) = delete;

  const std::vector<std::string>& Keys() const { return keys_; }
  // Adds key to the record of this thread, when there is one.
  static void Note(const std::string& key);

 private:
  std::vector<std::string> keys_;
  KeyRecord* outer_;
};

}  // namespace entry_text
