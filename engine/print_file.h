// Output file of the model and data printouts: a named file opened for
// writing, or standard output for a null name. Closed (or flushed) when the
// printout ends, also when a throwing error handler unwinds through it.
#ifndef KIVARO_ENGINE_PRINT_FILE_H_
#define KIVARO_ENGINE_PRINT_FILE_H_

#include <cstdio>

class kxPrintFile {
 public:
  explicit kxPrintFile(const char* filename)
      : fp_(filename ? std::fopen(filename, "wt") : stdout), owned_(filename != nullptr) {}
  ~kxPrintFile() {
    if (!fp_) {
      return;
    }
    if (owned_) {
      std::fclose(fp_);
    } else {
      std::fflush(fp_);
    }
  }
  kxPrintFile(const kxPrintFile&) = delete;
  kxPrintFile& operator=(const kxPrintFile&) = delete;

  std::FILE* get() const { return fp_; }

 private:
  std::FILE* fp_;
  bool owned_;
};

#endif  // KIVARO_ENGINE_PRINT_FILE_H_
