#pragma once
// Copying a file into a folder (the viewer's copy-to command). The copy is written to a temporary
// file in the target folder and renamed into place only when every byte is on disk, so a failed
// copy (a full disk, a lost device) never leaves a partial file or a damaged target behind. A target
// is replaced only when the caller agreed to replace it: one that appears while the copy is written
// is asked about again.

#include <sys/types.h>

#include <functional>
#include <string>

namespace zv {

enum class TCopyResult {
    Done,
    Cancelled,  // the target exists and the caller chose not to overwrite it
    Refused,    // the copy would land on the source itself, a read-only file or a folder
    Failed      // a system error; Error says which
};

struct TCopyOutcome {
    TCopyResult Result = TCopyResult::Failed;
    std::string Target;  // the full name the copy has (or would have)
    std::string Error;   // why, for Refused and Failed: a text for the user (errortext.h)
};

// Asked when the target exists and may be replaced; true overwrites it.
using TOverwriteQuestion = std::function<bool(const std::string& target)>;

// Copies source into folder under its own name, keeping its permission bits and modification time.
// An existing target is replaced only when askOverwrite (if given) says so (asked again should one
// appear while the copy is written); a read-only target is
// never replaced, and a target that is the source itself (same device and inode, say through a
// link) is refused.
TCopyOutcome CopyFileToFolder(const std::string& source, const std::string& folder,
                              const TOverwriteQuestion& askOverwrite);

// Tests put a failing write in place of write(2) (nullptr restores it).
using TCopyWriteFunction = ssize_t (*)(int fd, const void* buffer, size_t count);
void SetCopyWriteForTesting(TCopyWriteFunction write);

}  // namespace zv
