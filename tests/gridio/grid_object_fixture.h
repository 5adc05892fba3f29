// A grid file object on one process in a scratch directory of its own, over a domain of the given
// measures at (100, 200) with cells of 10 and nodata -9999: the fixture of the grid and stack file
// tests. The handler of SIGINT that a test installs is reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/modelobject.h"
#include "framework/run_domain.h"
#include "gridio/gridfileobject.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

class GridObjectTest : public testing::Test {
 protected:
  // directory: the scratch directory; diagName: the diagnostics file; module: the object's name.
  GridObjectTest(const std::string& directory, const std::string& diagName, const std::string& module)
      : dir_(directory),
        diag_(console_, diagName, 4),
        gridList_(modelobject::kGridListSize),
        object_(&diag_, "run.ctl.intern", domain_) {
    object_.name = module;
    domain_.gridList = gridList_.data();
    SetMeasures(4, 3);
  }
  ~GridObjectTest() override { std::signal(SIGINT, SIG_DFL); }

  void SetMeasures(int32_t ncols, int32_t nrows) {
    domain_.ncols = ncols;
    domain_.nrows = nrows;
    domain_.firstRow = 1;
    domain_.lastRow = nrows;
    domain_.xllcorner = 100;
    domain_.yllcorner = 200;
    domain_.cellsize = 10;
    domain_.nodata = -9999;
  }

  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  RunDomain domain_;  // viewed by object_
  GridFileObject object_;
};
