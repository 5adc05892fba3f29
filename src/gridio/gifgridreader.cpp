// Decoding of GIF images into grids of colour indices (block loop, colour tables, variable-width
// LZW up to 12 bits), and the exponential mapping of the indices to values.
#include "gridio/gifgridreader.h"

#include <algorithm>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Named, so that the files compiled together with this one keep their own constants.
namespace gif_decoding {

constexpr int kMaxCodeBits = 12;
constexpr int32_t kDictionaryEntries = 1 << kMaxCodeBits;
constexpr double kMissing = -9999.0;
constexpr unsigned char kMissingIndex = 255;
constexpr unsigned char kTrailer = 0x3B;
constexpr unsigned char kExtensionIntroducer = 0x21;
constexpr unsigned char kImageSeparator = 0x2C;
constexpr unsigned char kGraphicControlLabel = 0xF9;
constexpr unsigned char kPlainTextLabel = 0x01;
constexpr unsigned char kCommentLabel = 0xFE;
constexpr unsigned char kApplicationLabel = 0xFF;
constexpr size_t kSignatureBytes = 6;
constexpr size_t kScreenDescriptorBytes = 7;

std::string InvalidBlock(unsigned char id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  if (id >= 16) hex += kDigits[id >> 4];
  hex += kDigits[id & 15];
  return "invalid extension type ID \"0x" + hex + "\" found";
}

// The bytes of the file, every read checked against its end.
class ByteCursor {
 public:
  ByteCursor(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  unsigned char Byte(const char* within) {
    if (position_ >= size_) throw std::string("the file ends within ") + within;
    return data_[position_++];
  }
  uint16_t Word(const char* within) {
    const unsigned low = Byte(within);
    return static_cast<uint16_t>(low | (unsigned(Byte(within)) << 8));
  }
  void Skip(size_t count, const char* within) {
    if (count > size_ - position_) throw std::string("the file ends within ") + within;
    position_ += count;
  }
  // The size byte of a sub-block, whose bytes must all be in the file.
  size_t SubBlockSize() {
    const size_t count = Byte("a sub-block size");
    if (count > size_ - position_) {
      throw "a sub-block of " + std::to_string(count) + " bytes runs past the end of the file";
    }
    return count;
  }
  // Sub-blocks up to and with the zero size byte.
  void SkipSubBlocks() {
    for (size_t count = SubBlockSize(); count != 0; count = SubBlockSize()) position_ += count;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

// The image data as one stream of codes, least significant bit first, across its sub-blocks.
class CodeStream {
 public:
  explicit CodeStream(ByteCursor& input) : input_(input) {}

  // False when the data end (the zero size byte) before a whole code.
  bool Next(int width, int32_t& code) {
    while (bitCount_ < width) {
      if (left_ == 0) {
        if (ended_) return false;
        left_ = input_.SubBlockSize();
        if (left_ == 0) {
          ended_ = true;
          return false;
        }
      }
      bits_ |= uint32_t(input_.Byte("a sub-block")) << bitCount_;
      bitCount_ += 8;
      --left_;
    }
    code = static_cast<int32_t>(bits_ & ((1u << width) - 1));
    bits_ >>= width;
    bitCount_ -= width;
    return true;
  }
  // The rest of the current sub-block and the sub-blocks after it, up to the zero size byte.
  void SkipRest() {
    if (ended_) return;
    input_.Skip(left_, "a sub-block");
    left_ = 0;
    input_.SkipSubBlocks();
    ended_ = true;
  }

 private:
  ByteCursor& input_;
  size_t left_ = 0;  // bytes of the current sub-block not yet taken
  bool ended_ = false;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
};

// Pixels of the images of one file into the cells of the grid: each image at its place on the
// logical screen, its rows in their true order when it is interlaced.
class ImageDecoder {
 public:
  ImageDecoder(double** grid, int32_t width, int32_t height) : grid_(grid), width_(width), height_(height) {}

  int64_t ignored = 0;
  GifDecodeSummary summary;

  void DecodeImage(ByteCursor& input) {
    const int32_t number = ++summary.images;
    left_ = input.Word("the image descriptor");
    top_ = input.Word("the image descriptor");
    imageWidth_ = input.Word("the image descriptor");
    imageHeight_ = input.Word("the image descriptor");
    const unsigned char packed = input.Byte("the image descriptor");
    if (imageWidth_ == 0 || imageHeight_ == 0) {
      throw "image " + std::to_string(number) + " has no pixel (width " + std::to_string(imageWidth_) +
          ", height " + std::to_string(imageHeight_) + ")";
    }
    if (left_ + imageWidth_ > width_ || top_ + imageHeight_ > height_) {
      throw "image " + std::to_string(number) + " of " + std::to_string(imageWidth_) + " x " +
          std::to_string(imageHeight_) + " pixels at left " + std::to_string(left_) + ", top " +
          std::to_string(top_) + " lies outside the logical screen of " + std::to_string(width_) + " x " +
          std::to_string(height_) + " pixels";
    }
    // The rows of an interlaced image come in four passes: every 8th from row 0, every 8th from
    // row 4, every 4th from row 2, every 2nd from row 1.
    rowOrder_.clear();
    if ((packed & 0x40) != 0) {
      const int32_t passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
      for (const auto& [first, step] : passes) {
        for (int32_t r = first; r < imageHeight_; r += step) rowOrder_.push_back(r);
      }
    } else {
      for (int32_t r = 0; r < imageHeight_; ++r) rowOrder_.push_back(r);
    }
    pixels_ = 0;
    if ((packed & 0x80) != 0) input.Skip(size_t(3) << ((packed & 7) + 1), "the local colour table");
    const int minimumCodeSize = input.Byte("the image data");
    if (minimumCodeSize < 2 || minimumCodeSize > 8) {
      throw "LZW minimum code size " + std::to_string(minimumCodeSize) + " outside 2..8";
    }
    const int32_t clearCode = 1 << minimumCodeSize;
    const int32_t endCode = clearCode + 1;
    for (int32_t c = 0; c < clearCode; ++c) {
      prefix_[c] = -1;
      suffix_[c] = static_cast<unsigned char>(c);
      first_[c] = static_cast<unsigned char>(c);
    }
    CodeStream codes(input);
    int32_t nextCode = clearCode + 2;
    int width = minimumCodeSize + 1;
    int32_t previous = -1;  // none right after a clear code
    int32_t code = 0;
    while (codes.Next(width, code)) {
      if (code == clearCode) {
        nextCode = clearCode + 2;
        width = minimumCodeSize + 1;
        previous = -1;
        continue;
      }
      if (code == endCode) {
        codes.SkipRest();
        break;
      }
      // Only the entry being made (a string followed by its own first byte) may be named before
      // it exists, and not by the first code after a clear code.
      if (code > nextCode || (code == nextCode && previous < 0)) {
        throw "LZW code " + std::to_string(code) + " beyond the next free dictionary entry " +
            std::to_string(nextCode);
      }
      if (previous >= 0) {
        if (nextCode >= kDictionaryEntries) {
          throw "LZW dictionary past " + std::to_string(kDictionaryEntries) + " entries";
        }
        prefix_[nextCode] = previous;
        suffix_[nextCode] = code < nextCode ? first_[code] : first_[previous];
        first_[nextCode] = first_[previous];
        ++nextCode;
        if (nextCode == (1 << width) && width < kMaxCodeBits) ++width;
      }
      Emit(code, endCode);
      previous = code;
    }
    const int64_t size = int64_t(imageWidth_) * imageHeight_;
    if (pixels_ < size && summary.shortImage == 0) {
      summary.shortImage = number;
      summary.shortImagePixels = pixels_;
      summary.shortImageWidth = imageWidth_;
      summary.shortImageHeight = imageHeight_;
    }
  }

 private:
  // The string of code, first byte first.
  void Emit(int32_t code, int32_t endCode) {
    int32_t count = 0;
    while (code > endCode) {
      stack_[count++] = suffix_[code];
      code = prefix_[code];
    }
    stack_[count++] = static_cast<unsigned char>(code);
    while (count > 0) Put(stack_[--count]);
  }

  void Put(unsigned char index) {
    if (pixels_ >= int64_t(imageWidth_) * imageHeight_) {
      ++ignored;
      return;
    }
    const int32_t row = top_ + rowOrder_[static_cast<size_t>(pixels_ / imageWidth_)] + 1;
    const int32_t column = left_ + static_cast<int32_t>(pixels_ % imageWidth_) + 1;
    grid_[row][column] = index == kMissingIndex ? kMissing : double(index);
    ++pixels_;
  }

  double** grid_;
  int32_t width_;
  int32_t height_;
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t imageWidth_ = 0;
  int32_t imageHeight_ = 0;
  int64_t pixels_ = 0;  // of the current image
  std::vector<int32_t> rowOrder_;
  int32_t prefix_[kDictionaryEntries] = {};
  unsigned char suffix_[kDictionaryEntries] = {};
  unsigned char first_[kDictionaryEntries] = {};
  unsigned char stack_[kDictionaryEntries + 1] = {};
};

}  // namespace gif_decoding

GifGridReader::GifGridReader(std::string fileName) : fileName_(std::move(fileName)) {}

std::vector<unsigned char> GifGridReader::ReadFile() const {
  std::ifstream input(fileName_, std::ios::binary);
  if (!input) throw std::string("the file cannot be opened");
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (input.bad()) throw std::string("the file cannot be read");
  return bytes;
}

bool GifGridReader::ScreenSize(const unsigned char* data, size_t size, int32_t& width, int32_t& height) {
  using namespace gif_decoding;
  if (size < kSignatureBytes + 4) return false;
  width = data[6] | (data[7] << 8);
  height = data[8] | (data[9] << 8);
  return true;
}

void GifGridReader::ReadHeader(int32_t& width, int32_t& height) {
  using namespace gif_decoding;
  std::ifstream input(fileName_, std::ios::binary);
  if (!input) throw std::string("the file cannot be opened");
  unsigned char bytes[kSignatureBytes + kScreenDescriptorBytes] = {};
  input.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
  if (input.gcount() != static_cast<std::streamsize>(sizeof(bytes))) {
    throw std::string("the file ends within the logical screen descriptor");
  }
  ScreenSize(bytes, sizeof(bytes), width, height);
  if (width == 0 || height == 0) {
    throw "the logical screen has no pixel (width " + std::to_string(width) + ", height " +
        std::to_string(height) + ")";
  }
  input.seekg(0, std::ios::end);
  const std::streamoff size = input.tellg();
  const int64_t most = MaxPixels(size > 0 ? static_cast<uint64_t>(size) : 0);
  if (int64_t(width) * height > most) {
    throw "its logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
        " pixels is more than the " + std::to_string(size) + " bytes of the file can hold (at most " +
        std::to_string(most) + " pixels)";
  }
}

int64_t GifGridReader::MaxPixels(uint64_t fileBytes) {
  // Every LZW code takes at least three bits and stands for at most 4096 pixels.
  return static_cast<int64_t>(std::min<uint64_t>(fileBytes, uint64_t(1) << 40) * 8 / 3 * 4096);
}

void GifGridReader::Decode(double** grid) {
  const std::vector<unsigned char> bytes = ReadFile();
  int32_t width = 0;
  int32_t height = 0;
  ScreenSize(bytes.data(), bytes.size(), width, height);
  summary_ = GifDecodeSummary();
  ignoredPixels_ = DecodeBytes(bytes.data(), bytes.size(), grid, width, height, &summary_);
}

int64_t GifGridReader::DecodeBytes(const unsigned char* data, size_t size, double** grid, int32_t width,
                                   int32_t height, GifDecodeSummary* summary) {
  using namespace gif_decoding;
  ByteCursor input(data, size);
  input.Skip(kSignatureBytes, "the signature");
  input.Skip(kScreenDescriptorBytes - 3, "the logical screen descriptor");
  const unsigned char packed = input.Byte("the logical screen descriptor");
  input.Skip(2, "the logical screen descriptor");
  if ((packed & 0x80) != 0) input.Skip(size_t(3) << ((packed & 7) + 1), "the global colour table");
  // The dictionary is large: it lives on the heap.
  auto decoder = std::make_unique<ImageDecoder>(grid, width, height);
  for (unsigned char id = input.Byte("the blocks before the trailer"); id != kTrailer;
       id = input.Byte("the blocks before the trailer")) {
    if (id == kImageSeparator) {
      decoder->DecodeImage(input);
      continue;
    }
    if (id != kExtensionIntroducer) throw InvalidBlock(id);
    const unsigned char label = input.Byte("an extension");
    if (label == kGraphicControlLabel) {
      const size_t count = input.Byte("a graphic control extension");
      input.Skip(count, "a graphic control extension");
      if (input.Byte("a graphic control extension") != 0) {
        throw "Graphics COntrol extension found, but block end not found as 0x00 after " +
            std::to_string(count) + " bytes\n";
      }
    } else if (label == kPlainTextLabel || label == kCommentLabel || label == kApplicationLabel) {
      input.SkipSubBlocks();
    } else {
      throw InvalidBlock(label);
    }
  }
  if (summary != nullptr) *summary = decoder->summary;
  return decoder->ignored;
}

void GifGridReader::ConvertExponential(double** grid, int32_t firstCol, int32_t lastCol, int32_t firstRow,
                                       int32_t lastRow, double f1, double x1, double f2, double x2,
                                       int32_t threshold) {
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    double* row = grid[r];
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      const double v = row[c];
      if (v <= gif_decoding::kMissing) continue;
      if (v == 0) {
        row[c] = 0;
      } else if (v <= threshold) {
        row[c] = f1 * std::exp(x1 * v);
      } else if (v <= 250) {
        row[c] = f2 * std::exp(x2 * v);
      } else {
        row[c] = gif_decoding::kMissing;
      }
    }
  }
}
