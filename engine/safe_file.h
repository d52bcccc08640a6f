// Saving a file without losing what stands at the target path. Used by the
// binary model file and the XML model file writers.
//
// The target is resolved through symbolic links to the path they name.
// - A regular file, or a path where nothing stands yet: the content goes to
//   a fresh temporary file in the same directory, which is flushed to disk
//   and renamed over the target only when every write succeeded, so a failed
//   save leaves the old file as it was. The new file keeps the old file's
//   permission bits (rwx for user, group and others, and the sticky bit);
//   a new file gets 0666 less the process umask.
// - Anything else (a character or block device, a FIFO): it is opened for
//   writing and written in place, as a plain write would.
// Nothing in here reports an error: the caller words its own messages.
#ifndef KIVARO_ENGINE_SAFE_FILE_H_
#define KIVARO_ENGINE_SAFE_FILE_H_

#include <cstddef>
#include <cstdio>

enum kxSaveResult {
  kxSAVE_OK = 0,
  kxSAVE_CANNOT_OPEN,  // the target (or a temporary next to it) cannot be created or opened
  kxSAVE_WRITE_FAILED  // a write, the flush, the close or the rename failed
};

// Writes the whole content to fp; returns false when a write failed. The
// helper checks the stream's error flag and the close as well.
typedef bool (*kxSaveWriter)(std::FILE* fp, void* context);

// Save what writer(fp, context) writes to filename under the rules above.
kxSaveResult kx_saveFile(const char* filename, kxSaveWriter writer, void* context);

// Save `bytes` bytes at `data` (null allowed when bytes is 0).
kxSaveResult kx_saveBuffer(const char* filename, const void* data, std::size_t bytes);

#endif  // KIVARO_ENGINE_SAFE_FILE_H_
