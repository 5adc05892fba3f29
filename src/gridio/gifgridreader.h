// GIF images read as grids: the colour index of every pixel becomes a cell value (index 255 is
// missing), and a two-branch exponential mapping turns the indices into values (radar pictures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GifGridReader {
 public:
  explicit GifGridReader(std::string fileName);

  // Width and height of the logical screen. Throws a text when the file ends within the screen
  // descriptor, the screen has no pixel or more pixels than the file can fill.
  void ReadHeader(int32_t& width, int32_t& height);
  // Decodes every image of the file into grid (rows 1..height, columns 1..width of the logical
  // screen), row by row in the order of the data; a later image is written over the earlier ones
  // from row 1, column 1. Cells that no pixel reaches are left as they are. Throws a text on a
  // format error.
  void Decode(double** grid);
  // Pixels of the last Decode that lay beyond width x height and were dropped.
  int64_t IgnoredPixels() const { return ignoredPixels_; }

  // The same decoding on bytes held in memory, for a grid of the given size.
  static int64_t DecodeBytes(const unsigned char* data, size_t size, double** grid, int32_t width,
                             int32_t height);
  // The most pixels that the image data of a file of the given size can fill.
  static int64_t MaxPixels(uint64_t fileBytes);
  // The screen size given by the first 10 bytes; false when fewer are there.
  static bool ScreenSize(const unsigned char* data, size_t size, int32_t& width, int32_t& height);

  // Index v to value, in place for the given rows and columns: v <= -9999 stays, 0 gives 0,
  // up to threshold f1 exp(x1 v), up to 250 f2 exp(x2 v), above -9999.
  static void ConvertExponential(double** grid, int32_t firstCol, int32_t lastCol, int32_t firstRow,
                                 int32_t lastRow, double f1, double x1, double f2, double x2,
                                 int32_t threshold);

 private:
  std::vector<unsigned char> ReadFile() const;

  std::string fileName_;
  int64_t ignoredPixels_ = 0;
};
