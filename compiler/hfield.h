// Height-field assets: elevations from a PNG file, from the custom binary
// file (int32 nrow, int32 ncol, nrow x ncol float32, little-endian), or
// given in the model, normalised to [0, 1].
//
// Interface (free functions over plain data):
//   kx_hfieldCompile(spec, hfield, error)  the whole compile of one height field
//   kx_hfieldParse(bytes, size, png, spec, hfield, error)
//                                          file bytes to elevations, not normalised
//   kx_hfieldNormalize(hfield, spec, error)
// Each returns true on success. On failure it returns false (the compile
// function with empty outputs) and puts the
// message text (no "Error: " prefix, no element) into error; a text starting
// with kxASSET_ENGINE_PREFIX is an engine-path error. No function throws.
#ifndef KIVARO_COMPILER_HFIELD_H_
#define KIVARO_COMPILER_HFIELD_H_

#include <cstddef>
#include <string>
#include <vector>

#include "kivaro.h"

// Largest number of elevations of one height field (and of pixels of a
// PNG height field), checked before anything is allocated or decoded.
constexpr long long kxHFIELD_MAXDATA = 1LL << 26;

struct kxHFieldSpec {
  std::string name;  // for messages
  int id = -1;       // index in the height-field list, for messages
  std::string file;  // empty: elevations come from nrow, ncol and data
  bool strippath = false;
  std::string meshdir;  // height-field files are found through meshdir
  std::string modelfiledir;
  kxNum size[4] = {0, 0, 0, 0};  // radius x, radius y, elevation z, base z
  int nrow = 0, ncol = 0;        // given in the model (0 when not)
  std::vector<float> data;       // given in the model: nrow x ncol, row-major
};

struct kxHFieldData {
  int nrow = 0, ncol = 0;
  std::vector<float> data;  // nrow x ncol, row-major, first row first; in [0, 1] once compiled
};

bool kx_hfieldCompile(const kxHFieldSpec& spec, kxHFieldData& hfield, std::string& error);

// png selects the decoder (a file name ending in ".png"); spec names the
// height field and its file in messages.
bool kx_hfieldParse(const unsigned char* bytes, std::size_t size, bool png,
                    const kxHFieldSpec& spec, kxHFieldData& hfield, std::string& error);

bool kx_hfieldNormalize(kxHFieldData& hfield, const kxHFieldSpec& spec, std::string& error);

#endif  // KIVARO_COMPILER_HFIELD_H_
