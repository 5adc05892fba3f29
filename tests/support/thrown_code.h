// The int code that a call throws, for tests of FATAL entries.
#pragma once

#include <sstream>

// Runs f after emptying console; returns the int f threw, 0 when it threw none.
template <typename F>
int ThrownCode(std::ostringstream& console, F&& f) {
  console.str("");
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}
