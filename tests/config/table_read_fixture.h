// A configuration object on one process in a scratch directory of its own, with the diagnostics in
// "d.xml": the fixture of the tests that read a parameter table from a preprocessed control file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/modelobject.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

class TableReadTest : public testing::Test {
 protected:
  explicit TableReadTest(const std::string& directory)
      : dir_(directory), diag_(console_, "d.xml", 4), gridList_(modelobject::kGridListSize) {
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    EXPECT_EQ(result, 0);
  }

  // Opens text as the preprocessed control file "run.ctl.intern", empties the console and calls
  // read(); returns the code thrown, 0 for none.
  template <typename Read>
  int ReadControlText(const std::string& text, Read&& read) {
    WriteFile("run.ctl.intern", text);
    if (object_->controlFile != nullptr) std::fclose(object_->controlFile);
    object_->controlFile = std::fopen("run.ctl.intern", "r");
    return ThrownCode(console_, read);
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
};
