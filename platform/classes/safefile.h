#pragma once
// Replacing a file on disk without ever leaving it half-written: the new content goes to a temporary
// file in the same folder, which is synced and renamed over the original only when every write
// succeeded. The original's permission bits are kept.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/classes/streams.h"

namespace zv {

// Writes data as the new content of fileName. Raises EFCreateError or EWriteError; on failure the
// original file is untouched and no temporary file is left.
void WriteFileAtomic(const std::string& fileName, std::string_view data);

// Calls writer with a stream on the temporary file, then syncs and renames it over fileName. An
// exception from writer (or a failed sync or rename) removes the temporary file and propagates.
void ReplaceFileAtomic(const std::string& fileName, const std::function<void(TFileStream&)>& writer);

}  // namespace zv
