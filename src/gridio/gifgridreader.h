// GIF images read as grids: the colour index of every pixel becomes a cell value (index 255 is
// missing), and a two-branch exponential mapping turns the indices into values (radar pictures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the decoding of a file found besides the pixels: the number of images, and the first image
// whose data end before its width x height pixels (0 when none), with the pixels it gave.
struct GifDecodeSummary {
  int32_t images = 0;
  int32_t shortImage = 0;
  int64_t shortImagePixels = 0;
  int32_t shortImageWidth = 0;
  int32_t shortImageHeight = 0;
};

class GifGridReader {
 public:
  explicit GifGridReader(std::string fileName);

  // Width and height of the logical screen. Throws a text when the file ends within the screen
  // descriptor, the screen has no pixel or more pixels than the file can fill.
  void ReadHeader(int32_t& width, int32_t& height);
  // Decodes every image of the file into grid (rows 1..height, columns 1..width of the logical
  // screen): each image at the place its descriptor gives, its rows in their true order also when
  // it is interlaced; a later image is written over the earlier ones. Cells that no pixel reaches
  // are left as they are. Throws a text on a format error and for an image without pixels or
  // placed beyond the screen.
  void Decode(double** grid);
  // Pixels of the last Decode beyond the width x height of their image, which were dropped.
  int64_t IgnoredPixels() const { return ignoredPixels_; }
  // The images of the last Decode and the first of them cut short.
  const GifDecodeSummary& Summary() const { return summary_; }

  // The same decoding on bytes held in memory, for a grid of the given size.
  static int64_t DecodeBytes(const unsigned char* data, size_t size, double** grid, int32_t width,
                             int32_t height, GifDecodeSummary* summary = nullptr);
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
  GifDecodeSummary summary_;
};
