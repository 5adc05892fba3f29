/*
 * Program entry: hands its arguments to KalvoMain and returns its exit code.
 */
#include "application/program_start.h"

int main(int argc, char** argv) {
  return KalvoMain(argc, argv);
}
