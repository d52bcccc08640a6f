// Height-field assets: elevations from a PNG (grey values), from the custom
// file (int32 nrow, int32 ncol, nrow x ncol float32, little-endian, nothing
// more) or from the model, then normalised to [0, 1]. Sizes are checked in
// 64-bit arithmetic against the file and a cap before anything is allocated.
#include "hfield.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "asset_file.h"

namespace {

// Turns a height-field spec into a grid of floats scaled to [0, 1]. kx_hfieldCompile runs
// compileHField through kx_assetCompile; it checks the spec, takes the elevations from a PNG, a
// custom file or the spec itself, and ends in kx_hfieldNormalize. kx_hfieldParse decodes bytes
// already in memory and leaves the values unscaled, so normalising is a separate step after it.
// Failures return false with a message in error.
constexpr std::size_t kCustomHeader = 8;

// Shifting the bytes together gives the same number whatever the host's byte order, and memcpy
// keeps the bit pattern, so four 0xFF bytes read as -1. A negative dimension therefore stays
// negative and is caught by checkDims.
std::int32_t readIntLE(const unsigned char* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
  std::int32_t i;
  std::memcpy(&i, &u, sizeof(i));
  return i;
}

// Reuses the integer's bit pattern: the bytes 00 00 80 3F read as 1.0.
float readFloatLE(const unsigned char* p) {
  const std::int32_t i = readIntLE(p);
  float f;
  std::memcpy(&f, &i, sizeof(f));
  return f;
}

// Like the other error helpers here, returns false so that a caller can report and fail in one
// return statement.
bool notSpecified(const kxHFieldSpec& spec, std::string& error) {
  kx_assetFormat(error, "hfield '%s' (id = %d) not specified", spec.name.c_str(), spec.id);
  return false;
}

bool tooLarge(const kxHFieldSpec& spec, std::string& error) {
  kx_assetFormat(error, "hfield '%s' (id = %d) has more than %lld elevations", spec.name.c_str(),
                 spec.id, kxHFIELD_MAXDATA);
  return false;
}

bool notFinite(const kxHFieldSpec& spec, std::string& error) {
  kx_assetFormat(error, "hfield '%s' (id = %d) has an elevation that is not finite",
                 spec.name.c_str(), spec.id);
  return false;
}

// Decoder texts go into the height-field message; engine-path texts stay as they are.
bool pngError(const kxHFieldSpec& spec, const std::string& text, std::string& error) {
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  if (text.rfind(kxASSET_ENGINE_PREFIX, 0) == 0) {
    error = text;
  } else {
    kx_assetFormat(error, "PNG load error '%s' in hfield id = %d", text.c_str(), spec.id);
  }
  return false;
}

std::string fileName(const kxHFieldSpec& spec) {
  return spec.strippath ? kx_assetStripPath(spec.file) : spec.file;
}

// nrow x ncol elevations, both positive, within the cap (64-bit product).
bool checkDims(long long nrow, long long ncol, const kxHFieldSpec& spec, std::string& error) {
  // The sign test has to come first, since two negative dimensions would give a positive product.
  if (nrow < 1 || ncol < 1) {
    return notSpecified(spec, error);
  }
  // Callers pass values that fit 32 bits, so the product stays below 2^62 and cannot overflow.
  if (nrow * ncol > kxHFIELD_MAXDATA) {
    return tooLarge(spec, error);
  }
  return true;
}

// Elevations = grey values (0 to 255) in image order, first row first.
bool kx_hfieldParseGrey(const std::vector<unsigned char>& grey, int w, int h,
                        const kxHFieldSpec& spec, kxHFieldData& hfield, std::string& error) {
  if (w < 1 || h < 1) {
    kx_assetFormat(error, "Zero dimension in PNG hfield '%s' (id = %d)", spec.name.c_str(),
                   spec.id);
    return false;
  }
  // The image height counts rows and its width columns; the grey bytes are widened to float
  // unscaled.
  hfield.nrow = h;
  hfield.ncol = w;
  hfield.data.assign(grey.begin(), grey.end());
  return true;
}

}  // namespace

// hfield is reset first. In the custom format nrow and ncol are set last, so a failure at a bad
// elevation leaves them at their reset values although data is already sized.
bool kx_hfieldParse(const unsigned char* bytes, std::size_t size, bool png,
                    const kxHFieldSpec& spec, kxHFieldData& hfield, std::string& error) {
  try {
    hfield = kxHFieldData();
    if (png) {
      std::vector<unsigned char> grey;
      int w = 0, h = 0;
      std::string text;
      if (!kx_assetDecodePNG(bytes, size, true, kxHFIELD_MAXDATA, grey, w, h, text)) {
        return pngError(spec, text, error);
      }
      return kx_hfieldParseGrey(grey, w, h, spec, hfield, error);
    }

    const std::string file = fileName(spec);
    if (size < kCustomHeader) {
      kx_assetFormat(error, "file too small in hfield '%s'", file.c_str());
      return false;
    }
    const long long nrow = readIntLE(bytes), ncol = readIntLE(bytes + 4);
    if (!checkDims(nrow, ncol, spec, error)) {
      return false;
    }
    // The size must match exactly: a 2 x 3 grid needs 8 + 4 * 6 = 32 bytes. checkDims has already
    // bounded the product, so neither this sum nor the resize below can run away.
    const unsigned long long need =
        kCustomHeader + 4ULL * static_cast<unsigned long long>(nrow * ncol);
    if (size < need) {
      kx_assetFormat(error, "file too small in hfield '%s'", file.c_str());
      return false;
    }
    if (size > need) {
      kx_assetFormat(error, "file too large in hfield '%s'", file.c_str());
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(nrow * ncol);
    hfield.data.resize(n);
    for (std::size_t i = 0; i < n; i++) {
      const float x = readFloatLE(bytes + kCustomHeader + 4 * i);
      // A NaN would break the ordering that the minimum and maximum search relies on, and an
      // infinity would make the span infinite.
      if (!std::isfinite(x)) {
        return notFinite(spec, error);
      }
      hfield.data[i] = x;
    }
    hfield.nrow = static_cast<int>(nrow);
    hfield.ncol = static_cast<int>(ncol);
    return true;
  } catch (const std::bad_alloc&) {
    return kx_assetNoMemory(error);
  }
}

// (x - lo) / (hi - lo) with the true minimum and maximum; an all-equal field
// becomes all zeros.
bool kx_hfieldNormalize(kxHFieldData& hfield, const kxHFieldSpec& spec, std::string& error) {
  // For an empty range minmax_element returns end iterators, which must not be dereferenced.
  if (hfield.data.empty()) {
    kx_assetFormat(error, "invalid data range in hfield '%s'", fileName(spec).c_str());
    return false;
  }
  const auto range = std::minmax_element(hfield.data.begin(), hfield.data.end());
  const float lo = *range.first, hi = *range.second;
  // Taken in double because the difference of two large floats of opposite sign can overflow
  // float.
  const double span = static_cast<double>(hi) - lo;
  for (float& x : hfield.data) {
    const double d = static_cast<double>(x) - lo;
    // Elevations 10, 20 and 30 have span 20 and become 0, 0.5 and 1. A span of 1e-14 or less is
    // not divided by, so an all-equal field avoids 0 / 0 and tiny differences are not stretched to
    // the full range.
    x = static_cast<float>(span > 1e-14 ? d / span : d);
  }
  return true;
}

namespace {

bool compileHField(const kxHFieldSpec& spec, kxHFieldData& hfield, std::string& error) {
  hfield = kxHFieldData();
  for (int k = 0; k < 4; k++) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(spec.size[k] > 0)) {
      kx_assetFormat(error, "size parameter is not positive in hfield '%s' (id = %d)",
                     spec.name.c_str(), spec.id);
      return false;
    }
  }

  if (!spec.file.empty()) {
    // A file brings its own dimensions and elevations, so any set in the spec as well would be
    // ambiguous.
    if (spec.nrow != 0 || spec.ncol != 0 || !spec.data.empty()) {
      kx_assetFormat(error, "hfield '%s' (id = %d) specified from file and manually",
                     spec.name.c_str(), spec.id);
      return false;
    }
    const std::string file = fileName(spec);
    const std::string path = kx_assetPath(file, spec.meshdir, spec.modelfiledir);
    const bool png = kx_assetEndsWith(file, ".png");
    if (png) {
      std::vector<unsigned char> grey;
      int w = 0, h = 0;
      std::string text;
      if (!kx_assetLoadPNG(path, true, kxHFIELD_MAXDATA, grey, w, h, text)) {
        return pngError(spec, text, error);
      }
      return kx_hfieldParseGrey(grey, w, h, spec, hfield, error) &&
             kx_hfieldNormalize(hfield, spec, error);
    }
    // The header first: it decides how many bytes the file must hold,
    // so a hostile size is refused before a buffer of that size exists.
    std::vector<unsigned char> bytes;
    bool truncated = false;
    // Only the header is asked for, and more bytes are expected to follow, so no truncation flag
    // is passed.
    kxAssetRead got = kx_assetRead(path, kCustomHeader, bytes, nullptr);
    // If fewer than 8 bytes came back the second read is skipped, and kx_hfieldParse below reports
    // the file as too small.
    if (got == kxASSET_READ && bytes.size() == kCustomHeader) {
      const long long nrow = readIntLE(bytes.data()), ncol = readIntLE(bytes.data() + 4);
      if (!checkDims(nrow, ncol, spec, error)) {
        return false;
      }
      // The second read starts over and replaces the header bytes with header and elevations
      // together, limited to the exact size the header calls for. Being cut off at that limit
      // means the file holds more than it should.
      got = kx_assetRead(path, kCustomHeader + 4 * static_cast<std::size_t>(nrow * ncol), bytes,
                         &truncated);
      if (got == kxASSET_READ && truncated) {
        kx_assetFormat(error, "file too large in hfield '%s'", file.c_str());
        return false;
      }
    }
    // got holds the result of the last read made, so these tests serve the header read and the
    // full read alike.
    if (got == kxASSET_NOFILE) {
      kx_assetFormat(error, "could not open hfield file '%s'", path.c_str());
      return false;
    }
    if (got == kxASSET_NOMEMORY) {
      return kx_assetNoMemory(error);
    }
    if (!kx_hfieldParse(bytes.data(), bytes.size(), false, spec, hfield, error)) {
      return false;
    }
  } else {
    if (spec.data.empty()) {
      return notSpecified(spec, error);
    }
    if (!checkDims(spec.nrow, spec.ncol, spec, error)) {
      return false;
    }
    // The cast applies to nrow before the multiplication, so the product is formed in size_t and
    // not in int.
    if (spec.data.size() != static_cast<std::size_t>(spec.nrow) * spec.ncol) {
      return notSpecified(spec, error);
    }
    for (float x : spec.data) {
      if (!std::isfinite(x)) {
        return notFinite(spec, error);
      }
    }
    hfield.nrow = spec.nrow;
    hfield.ncol = spec.ncol;
    hfield.data = spec.data;
  }
  // Custom files and elevations from the spec meet here; the PNG branch has already normalised and
  // returned.
  return kx_hfieldNormalize(hfield, spec, error);
}

}  // namespace

bool kx_hfieldCompile(const kxHFieldSpec& spec, kxHFieldData& hfield, std::string& error) {
  // The lambda fills the out and err that kx_assetCompile hands it, not the caller's hfield and
  // error by name.
  return kx_assetCompile(hfield, error, [&](kxHFieldData& out, std::string& err) {
    return compileHField(spec, out, err);
  });
}
