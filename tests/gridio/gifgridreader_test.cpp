// GIF images as grids: Pillow-made images decode to their index grids (tests/fixtures/gif_images,
// make_images.py), hand-made bytes cover the blocks and the LZW rules, corrupt and hostile files
// end with a text (code 22 through ReadGrid), the exponential mapping, the placement of an image
// by the georeference, and the replay of the fuzzing corpus.
#include "gridio/gifgridreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

const std::string kFixtures = KALVO_FIXTURES_DIR;

// A grid of rows 1..height and columns 1..width, every cell set to fill.
class IndexGrid {
 public:
  IndexGrid(int32_t width, int32_t height, double fill = 0.5)
      : cells_(size_t(height + 1) * size_t(width + 1), fill), rows_(size_t(height) + 1) {
    for (int32_t r = 0; r <= height; ++r) rows_[r] = cells_.data() + size_t(r) * size_t(width + 1);
  }
  double** get() { return rows_.data(); }
  double at(int32_t r, int32_t c) const { return rows_[r][c]; }

 private:
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

// A GIF file written byte by byte. Image codes are packed least significant bit first at the
// width that a decoder reads them with.
class GifBytes {
 public:
  GifBytes(int width, int height, unsigned char packed = 0) : width_(width), height_(height) {
    bytes_ = "GIF89a";
    Word(width);
    Word(height);
    Byte(packed);
    Byte(0);
    Byte(0);
    if (packed & 0x80) bytes_.append(size_t(3) << ((packed & 7) + 1), '\x11');
  }
  GifBytes& Byte(int value) {
    bytes_ += static_cast<char>(value);
    return *this;
  }
  GifBytes& Word(int value) { return Byte(value & 255).Byte(value >> 8); }
  GifBytes& Raw(const std::string& text) {
    bytes_ += text;
    return *this;
  }
  GifBytes& Raw(const char* text, size_t count) { return Raw(std::string(text, count)); }
  // An image of the given minimum code size and codes, as large as the screen; the data in
  // sub-blocks of at most blockSize bytes and the zero size byte after them.
  GifBytes& Image(int minimumCodeSize, const std::vector<int>& codes, unsigned char packed = 0,
                  size_t blockSize = 255) {
    return PlacedImage(0, 0, width_, height_, minimumCodeSize, codes, packed, blockSize);
  }
  // An image of width x height pixels at (left, top) of the screen.
  GifBytes& PlacedImage(int left, int top, int width, int height, int minimumCodeSize, const std::vector<int>& codes,
                        unsigned char packed = 0, size_t blockSize = 255) {
    Byte(0x2C).Word(left).Word(top).Word(width).Word(height).Byte(packed);
    if (packed & 0x80) bytes_.append(size_t(3) << ((packed & 7) + 1), '\x22');
    Byte(minimumCodeSize);
    const std::string data = Pack(minimumCodeSize, codes);
    for (size_t at = 0; at < data.size(); at += blockSize) {
      const size_t count = std::min(blockSize, data.size() - at);
      Byte(static_cast<int>(count)).Raw(data.substr(at, count));
    }
    return Byte(0);
  }
  GifBytes& Trailer() { return Byte(0x3B); }
  const std::string& str() const { return bytes_; }

 private:
  static std::string Pack(int minimumCodeSize, const std::vector<int>& codes) {
    const int clear = 1 << minimumCodeSize;
    int width = minimumCodeSize + 1;
    int next = clear + 2;
    bool first = true;
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
      bits |= uint32_t(code) << count;
      count += width;
      while (count >= 8) {
        data += static_cast<char>(bits & 255);
        bits >>= 8;
        count -= 8;
      }
      if (code == clear) {
        width = minimumCodeSize + 1;
        next = clear + 2;
        first = true;
      } else if (!first && next < 4096) {
        if (++next == (1 << width) && width < 12) ++width;
      } else {
        first = false;
      }
    }
    if (count > 0) data += static_cast<char>(bits & 255);
    return data;
  }

  std::string bytes_;
  int width_;
  int height_;
};

// The decoding of bytes: the text thrown, or "" with the grid filled.
std::string DecodeText(const std::string& bytes, IndexGrid& grid, int32_t width, int32_t height,
                       int64_t* ignored = nullptr) {
  try {
    const int64_t dropped = GifGridReader::DecodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       bytes.size(), grid.get(), width, height);
    if (ignored != nullptr) *ignored = dropped;
  } catch (const std::string& text) {
    return text;
  }
  return "";
}

TEST(GifGridReader, PillowImagesDecodeToTheirIndexGrids) {
  const char* names[] = {"one_pixel",       "three_by_two", "stripes_17x13",        "four_colours_64x48",
                         "random_120x100",  "flat_120x90",  "missing_pixels_40x30", "interlaced_21x19",
                         "two_images_20x10"};
  for (const char* name : names) {
    const std::string base = kFixtures + "/gif_images/" + name;
    std::ifstream expected(base + ".txt");
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(expected >> width >> height) << name;
    GifGridReader reader(base + ".gif");
    int32_t readWidth = 0;
    int32_t readHeight = 0;
    reader.ReadHeader(readWidth, readHeight);
    EXPECT_EQ(readWidth, width) << name;
    EXPECT_EQ(readHeight, height) << name;
    IndexGrid grid(width, height);
    reader.Decode(grid.get());
    EXPECT_EQ(reader.IgnoredPixels(), 0) << name;
    int mismatches = 0;
    for (int32_t r = 1; r <= height; ++r) {
      for (int32_t c = 1; c <= width; ++c) {
        double index = 0;
        expected >> index;
        const double value = index == 255 ? -9999 : index;
        if (grid.at(r, c) != value && mismatches++ < 5) {
          ADD_FAILURE() << name << " row " << r << " col " << c << ": " << grid.at(r, c) << " for " << value;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
}

TEST(GifGridReader, ThreeByTwoExampleThroughEveryKindOfBlock) {
  // Global and local colour tables, a graphic control, comment, application and plain text
  // extension before the image; codes 256 (clear), the six indices, 257 (end).
  GifBytes gif(3, 2, 0x87);
  gif.Raw("\x21\xF9\x04\x01\x0A\x00\xFF\x00", 8)
      .Raw(
          "\x21\xFE\x03"
          "abc\x02xy\x00",
          10)
      .Raw("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19)
      .Raw("\x21\x01\x02pq\x00", 6)
      .Image(8, {256, 0, 1, 255, 2, 3, 4, 257}, 0x81, 3)
      .Trailer();
  IndexGrid grid(3, 2);
  int64_t ignored = -1;
  EXPECT_EQ(DecodeText(gif.str(), grid, 3, 2, &ignored), "");
  EXPECT_EQ(ignored, 0);
  const double rows[2][3] = {{0, 1, -9999}, {2, 3, 4}};
  for (int32_t r = 1; r <= 2; ++r) {
    for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(grid.at(r, c), rows[r - 1][c - 1]) << r << " " << c;
  }
}

TEST(GifGridReader, DictionaryCodesAndTheEntryBeingMade) {
  struct Case {
    const char* what;
    int minimumCodeSize;
    std::vector<int> codes;
    std::vector<double> cells;  // row by row, 4 x 2; 0.5 where no pixel reached
  };
  const Case cases[] = {
      // 6 = (1, 1) made by the code that names it; 7 = (1, 1, 1) named at once.
      {"entry being made", 2, {4, 1, 6, 7, 5}, {1, 1, 1, 1, 1, 1, 0.5, 0.5}},
      {"earlier entries", 2, {4, 0, 2, 6, 3, 5}, {0, 2, 0, 2, 3, 0.5, 0.5, 0.5}},
      // Without a clear code first, and with one in the middle that starts the dictionary again.
      {"clear in the middle", 2, {1, 2, 6, 4, 3, 3, 5}, {1, 2, 1, 2, 3, 3, 0.5, 0.5}},
      // Data ending without the end code, on a byte boundary: what came is kept.
      {"no end code", 3, {8, 3, 2, 1}, {3, 2, 1, 0.5, 0.5, 0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    GifBytes gif(4, 2);
    gif.Image(c.minimumCodeSize, c.codes).Trailer();
    IndexGrid grid(4, 2);
    EXPECT_EQ(DecodeText(gif.str(), grid, 4, 2), "") << c.what;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(grid.at(1 + int32_t(i / 4), 1 + int32_t(i % 4)), c.cells[i]) << c.what << " cell " << i;
    }
  }
}

TEST(GifGridReader, LaterImageOverwritesFromTheTopLeftAndSurplusPixelsAreDropped) {
  GifBytes gif(2, 2);
  gif.Image(3, {8, 1, 2, 3, 4, 9}).Image(3, {8, 5, 6, 7, 0, 1, 2, 9}).Trailer();
  IndexGrid grid(2, 2);
  int64_t ignored = 0;
  EXPECT_EQ(DecodeText(gif.str(), grid, 2, 2, &ignored), "");
  EXPECT_EQ(grid.at(1, 1), 5);
  EXPECT_EQ(grid.at(1, 2), 6);
  EXPECT_EQ(grid.at(2, 1), 7);
  EXPECT_EQ(grid.at(2, 2), 0);
  EXPECT_EQ(ignored, 2);
}

TEST(GifGridReader, ConvertExponentialFollowsItsBranches) {
  // f1 exp(x1 v) and f2 exp(x2 v) by Python's math.exp.
  const double f1 = 8.916787e-05, x1 = 0.0767528404, f2 = 6e-06, x2 = 0.098;
  struct Case {
    double index;
    double value;
  };
  const Case cases[] = {{0, 0},
                        {1, 9.628125168560085e-05},
                        {127, 1.5259557662921017},
                        {127.5, 1.6019936923258362},
                        {128, 1.6824463774377516},
                        {250, 262039.0745858785},
                        {250.5, -9999},
                        {251, -9999},
                        {-9999, -9999},
                        {-10000, -10000}};
  IndexGrid grid(std::size(cases), 1);
  for (size_t i = 0; i < std::size(cases); ++i) grid.get()[1][i + 1] = cases[i].index;
  GifGridReader::ConvertExponential(grid.get(), 1, std::size(cases), 1, 1, f1, x1, f2, x2, 127);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const double expected = cases[i].value;
    EXPECT_NEAR(grid.at(1, int32_t(i + 1)), expected, 1e-15 * std::abs(expected)) << cases[i].index;
  }
}

// ReadGrid on GIF images: an object of 3 x 2 cells of 1000 at (255000, -160000).
class GifReadTest : public testing::Test {
 protected:
  GifReadTest()
      : dir_("gifread"),
        diag_(console_, "g.xml", 4),
        gridList_(modelobject::kGridListSize),
        object_(&diag_, "run.ctl.intern", domain_) {
    object_.name = "precipitation";
    domain_.gridList = gridList_.data();
    domain_.ncols = 3;
    domain_.nrows = 2;
    domain_.firstRow = 1;
    domain_.lastRow = 2;
    domain_.xllcorner = 255000;
    domain_.yllcorner = -160000;
    domain_.cellsize = 1000;
    domain_.nodata = -9999;
  }
  ~GifReadTest() override {
    for (double** grid : grids_) object_.free_matrix(grid, 1, 2, 1, 3);
    std::signal(SIGINT, SIG_DFL);
  }

  double** Read(const std::string& name) {
    double** grid = nullptr;
    object_.ReadGrid(name, grid, 0, true, false, 0, false, true, false, false);
    grids_.push_back(grid);
    return grid;
  }
  int CodeOf(const std::string& name) {
    return ThrownCode(console_, [&] { Read(name); });
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  RunDomain domain_;
  GridFileObject object_;
  std::vector<double**> grids_;
};

TEST_F(GifReadTest, CorruptTruncatedAndHostileFilesEndWithTheirTexts) {
  auto image = [](const std::vector<int>& codes) { return GifBytes(4, 2).Image(2, codes).Trailer().str(); };
  // A clear code and 4000 literals: the dictionary fills after 3839 of them.
  std::vector<int> literals(4001, 0);
  literals[0] = 256;
  const std::string dictionary = GifBytes(4, 2).Image(8, literals).Trailer().str();
  const std::string whole = image({4, 1, 2, 1, 2, 3, 0, 3, 0, 5});
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"code beyond the next entry", image({4, 1, 7, 5}),
       "LZW code 7 beyond the next free dictionary entry 6"},
      {"entry being made right after a clear code", image({4, 6, 5}),
       "LZW code 6 beyond the next free dictionary entry 6"},
      {"dictionary full without a clear code", dictionary, "LZW dictionary past 4096 entries"},
      {"sub-block past the end", GifBytes(4, 2).Raw("\x2C\0\0\0\0\x04\0\x02\0\0\x02\x32\x01\x02", 14).str(),
       "a sub-block of 50 bytes runs past the end of the file"},
      {"file ends before the trailer", whole.substr(0, whole.size() - 1),
       "the file ends within the blocks before the trailer"},
      {"file ends within the image descriptor", GifBytes(4, 2).Raw("\x2C\0\0\0", 4).str(),
       "the file ends within the image descriptor"},
      {"global colour table cut", GifBytes(4, 2, 0x81).str().substr(0, 20),
       "the file ends within the global colour table"},
      {"graphic control extension without its terminator",
       GifBytes(4, 2).Raw("\x21\xF9\x04\x01\x0A\x00\xFF\x07", 8).Trailer().str(),
       "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
      {"unknown extension label", GifBytes(4, 2).Raw("\x21\xAB\x00", 3).Trailer().str(),
       "invalid extension type ID \"0xAB\" found"},
      {"unknown block", GifBytes(4, 2).Raw("\x07", 1).Trailer().str(),
       "invalid extension type ID \"0x7\" found"},
      {"code size too large", GifBytes(4, 2).Image(9, {512, 1, 513}).Trailer().str(),
       "LZW minimum code size 9 outside 2..8"},
      {"code size too small", GifBytes(4, 2).Image(1, {2, 1, 3}).Trailer().str(),
       "LZW minimum code size 1 outside 2..8"},
      {"screen descriptor cut", std::string("GIF89a\x04\x00\x03\x00", 10),
       "the file ends within the logical screen descriptor"},
      {"screen without pixels", GifBytes(0, 2).Image(2, {4, 1, 5}).Trailer().str(),
       "the logical screen has no pixel (width 0, height 2)"},
  };
  for (const Case& c : cases) {
    WriteFile("bad.gif", c.bytes);
    EXPECT_EQ(CodeOf("bad.gif"), 22) << c.what;
    EXPECT_EQ(Console(), "error reading GIF bad.gif (" + c.text + ")\n") << c.what;
  }
  // The same bytes whole decode, placed over the cells.
  object_.SetGifGeometry(nullptr, 255000, -160000, 1000);
  WriteFile("good.gif", whole);
  EXPECT_EQ(CodeOf("good.gif"), 0) << Console();
}

TEST_F(GifReadTest, ZeroGeoreferenceTakesTheDefaultsAndKeepsThem) {
  // Index 100 everywhere but one missing pixel in row 3, column 3 of a 4 x 3 image.
  std::vector<int> codes = {256, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 255, 100, 257};
  WriteFile("radar.gif", GifBytes(4, 3).Image(8, codes).Trailer().str());
  object_.SetGifGeometry(nullptr, 0, 0, 0);
  object_.gifF1 = 2e-4;
  object_.gifX1 = 0.05;
  double** grid = Read("radar.gif");
  EXPECT_EQ(object_.gifOriginX, 255000);
  EXPECT_EQ(object_.gifOriginY, -160000);
  EXPECT_EQ(object_.gifCellSize, 1000);
  // Pixels of 1000 from the model's corner: the lower-left corners of the cells of column 3 take
  // the pixels of columns 2 and 3, and in both rows the pixel of image row 3 (the model's rows lie
  // in the two lower image rows).
  const double value = 2e-4 * std::exp(0.05 * 100);
  for (int32_t r = 1; r <= 2; ++r) {
    EXPECT_DOUBLE_EQ(grid[r][1], value) << r;
    EXPECT_DOUBLE_EQ(grid[r][2], value) << r;
    EXPECT_EQ(grid[r][3], -9999) << r;
  }
  EXPECT_EQ(Console(), "");
}

TEST_F(GifReadTest, MaskAndSurplusPixels) {
  std::vector<int> codes = {256};
  for (int i = 0; i < 8; ++i) codes.push_back(0);
  codes.push_back(257);
  WriteFile("flat.gif", GifBytes(3, 2).Image(8, codes).Trailer().str());
  double mask[3][4] = {{0, 0, 0, 0}, {0, 1, -9999, 1}, {0, 1, 1, -10000}};
  double* maskRows[3] = {mask[0], mask[1], mask[2]};
  object_.SetGifGeometry(maskRows, 255000, -160000, 1000);
  double** grid = Read("flat.gif");
  const double expected[2][3] = {{0, -9999, 0}, {0, 0, -10000}};
  for (int32_t r = 1; r <= 2; ++r) {
    for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(grid[r][c], expected[r - 1][c - 1]) << r << " " << c;
  }
  EXPECT_EQ(Console(), "GIF flat.gif: 2 pixels beyond the 3 x 2 pixels of the image are ignored\n");
}

// An interlaced image of 3 x 5 pixels made by hand: its rows come in the passes 0, 4, 2, then 1
// and 3; the grid holds them in their true order.
TEST(GifGridReader, InterlacedRowsComeInTheirTrueOrder) {
  // Row r (from 0) holds 10 r, 10 r + 1, 10 r + 2; the data give rows 0, 4, 2, 1, 3.
  std::vector<int> codes = {256};
  for (int r : {0, 4, 2, 1, 3}) {
    for (int c = 0; c < 3; ++c) codes.push_back(10 * r + c);
  }
  codes.push_back(257);
  GifBytes gif(3, 5);
  gif.Image(8, codes, 0x40).Trailer();
  IndexGrid grid(3, 5);
  EXPECT_EQ(DecodeText(gif.str(), grid, 3, 5), "");
  for (int32_t r = 1; r <= 5; ++r) {
    for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(grid.at(r, c), 10 * (r - 1) + c - 1) << r << " " << c;
  }
}

// An image smaller than the screen lies where its descriptor puts it; the rest keeps its value.
TEST(GifGridReader, AnImageLiesAtItsPlaceOnTheScreen) {
  GifBytes gif(4, 3);
  gif.PlacedImage(1, 1, 2, 2, 3, {8, 1, 2, 3, 4, 9}).Trailer();
  IndexGrid grid(4, 3);
  GifDecodeSummary summary;
  const int64_t ignored = GifGridReader::DecodeBytes(reinterpret_cast<const unsigned char*>(gif.str().data()),
                                                     gif.str().size(), grid.get(), 4, 3, &summary);
  EXPECT_EQ(ignored, 0);
  EXPECT_EQ(summary.images, 1);
  EXPECT_EQ(summary.shortImage, 0);
  const double rows[3][4] = {{0.5, 0.5, 0.5, 0.5}, {0.5, 1, 2, 0.5}, {0.5, 3, 4, 0.5}};
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(grid.at(r, c), rows[r - 1][c - 1]) << r << " " << c;
  }
}

// Images that give the model no value for some of its cells are refused naming the file (code 22).
TEST_F(GifReadTest, ImagesThatDoNotCoverTheCellsOrAreCutShortAreRefused) {
  // 3 x 2 pixels of 1000 at the model's corner cover its 3 x 2 cells exactly.
  const std::vector<int> six = {256, 1, 2, 3, 4, 5, 6, 257};
  struct Case {
    const char* what;
    std::string bytes;
    double x, y, pixel;
    std::string text;  // "" when read
  };
  const Case cases[] = {
      {"exactly covered", GifBytes(3, 2).Image(8, six).Trailer().str(), 255000, -160000, 1000, ""},
      {"far smaller than the zone grid", GifBytes(3, 2).Image(8, six).Trailer().str(), 255000, -160000, 100,
       "its 3 x 2 pixels of 100 from the lower-left corner (255000, -160000) cover x 255000 to 255300, y -160000 "
       "to -159800; the cells of precipitation lie in x 255000 to 258000, y -160000 to -158000: expected an "
       "image that covers them by the georeference"},
      {"shifted by a pixel", GifBytes(3, 2).Image(8, six).Trailer().str(), 256000, -160000, 1000,
       "its 3 x 2 pixels of 1000 from the lower-left corner (256000, -160000) cover x 256000 to 259000, y "
       "-160000 to -158000; the cells of precipitation lie in x 255000 to 258000, y -160000 to -158000: "
       "expected an image that covers them by the georeference"},
      {"no image block", GifBytes(3, 2).Raw("\x21\xFE\x01z\x00", 5).Trailer().str(), 255000, -160000, 1000,
       "the file holds no image block: no pixel is given"},
      {"fewer pixels than its size", GifBytes(3, 2).Image(8, {256, 1, 2, 3, 4, 257}).Trailer().str(), 255000,
       -160000, 1000, "the data of image 1 end after 4 of its 3 x 2 pixels: the image is cut short"},
      {"placed outside the screen", GifBytes(3, 2).PlacedImage(2, 1, 3, 2, 8, six).Trailer().str(), 255000,
       -160000, 1000, "image 1 of 3 x 2 pixels at left 2, top 1 lies outside the logical screen of 3 x 2 pixels"},
      {"without pixels", GifBytes(3, 2).PlacedImage(0, 0, 0, 2, 8, {256, 257}).Trailer().str(), 255000, -160000,
       1000, "image 1 has no pixel (width 0, height 2)"},
  };
  for (const Case& c : cases) {
    WriteFile("radar.gif", c.bytes);
    object_.SetGifGeometry(nullptr, c.x, c.y, c.pixel);
    EXPECT_EQ(CodeOf("radar.gif"), c.text.empty() ? 0 : 22) << c.what;
    EXPECT_EQ(Console(), c.text.empty() ? "" : "error reading GIF radar.gif (" + c.text + ")\n") << c.what;
  }
  // Without a georeference the image lies at (9999, 9999), far from the cells.
  WriteFile("radar.gif", cases[0].bytes);
  object_.SetGifGeometry(nullptr, 9999, 9999, 9999);
  EXPECT_EQ(CodeOf("radar.gif"), 22);
  EXPECT_NE(Console().find("error reading GIF radar.gif (its 3 x 2 pixels of 9999 from the lower-left corner (9999, "
                           "9999)"),
            std::string::npos);
}

// Every input that the fuzzer kept decodes or ends with a text (the sanitizer build watches).
TEST(GifGridReader, FuzzingCorpusReplays) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/gif_fuzz_corpus")) {
    std::ifstream input(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int32_t width = 0;
    int32_t height = 0;
    if (!GifGridReader::ScreenSize(data, bytes.size(), width, height)) continue;
    if (int64_t(width) * height > (1 << 16)) continue;  // as the fuzzer
    IndexGrid grid(width, height);
    DecodeText(bytes, grid, width, height);
    ++replayed;
  }
  EXPECT_GT(replayed, 10);
}

}  // namespace
