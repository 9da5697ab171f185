#pragma once
// Replacing a file on disk without ever leaving it half-written: the new content goes to a new file
// in the same folder (an unnamed one where the file system allows, else a hidden temporary one),
// which is synced and put in place of the original only when every write succeeded. The file is
// reached through its descriptor from creation to rename, never again through its name, so nobody
// sharing the folder can swap it for something else. The original's permission bits are kept; a
// symbolic link is followed, so the file it points at is the one replaced. A file with more than
// one name (a hard link) keeps them all: it is written in place, while a whole copy of the new
// content waits beside it under a hidden name (see RemoveStaleTemporaries).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

// Writes data as the new content of fileName. Raises EFCreateError or EWriteError; on failure the
// original file is untouched and no temporary file is left.
void WriteFileAtomic(const std::string& fileName, std::string_view data);

// Calls writer with a stream on the new file, then syncs it and puts it in place of fileName. An
// exception from writer (or a failed sync or rename) discards the new file and propagates; a write
// error names the file and the system's reason. A target that is a character device or a pipe
// (/dev/null, /dev/stdout) is written straight; any other target that is not a regular file is
// refused with EFCreateError.
void ReplaceFileAtomic(const std::string& fileName, const std::function<void(TFileStream&)>& writer);

// The file a name leads to: symbolic links followed, the folder made absolute. A name that does not
// exist yet resolves through its folder.
std::string ResolveTargetFile(const std::string& fileName);

// A new file being made in a folder. Nothing appears under the final name before Commit; the
// destructor discards an uncommitted file.
class TPendingFile {
public:
    // Raises EFCreateError naming folder and the reason.
    TPendingFile(const std::string& folder, mode_t mode);
    ~TPendingFile();
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    int Handle() const { return fd_; }
    int FolderHandle() const { return dirFd_; }
    // Puts the file in the folder as name (a plain name, no slash): over an existing file when
    // replace is true, else never over one. Returns 0, or the errno of the failure (EEXIST when a
    // file of that name appeared and replace is false). The handle stays open.
    int Commit(const std::string& name, bool replace);

private:
    int dirFd_ = -1;
    int fd_ = -1;
    std::string tempName_;  // the hidden name, while one exists
    bool unnamed_ = false;
};

// Temporary files this program leaves in a folder while it writes are hidden and named
// ".zv-XXXXXX.tmp"; after a crash or a kill they stay. A file with more than one name is written
// in place instead, from a whole new copy ".zv-XXXXXX.new" beside it and a note ".zv-XXXXXX.note"
// that names the file and what it held. Each of these files is locked by its writer while the
// writer lives (the system lets go of the lock however it ends): a file of ours nobody holds is
// left over. A write cut off in place is finished here, from its copy, when the file is still the
// one the note names and holds nothing but the old content and the new; the copy goes only once
// the file holds it. A copy that can never go into its file (the file was replaced, removed or
// changed since) takes a name of the user's beside it, "name (旋转后).ext"; one that cannot go in
// yet (a full disk) stays as it is. Each kept copy is added to kept. Returns how many files went.
struct TLeftoverCopy {
    std::string Photo;   // the file the copy was for ('' when its note could not be read)
    std::string Copy;    // where the whole turned copy is
    std::string Reason;  // why it could not go into the photo (Chinese)
};
int RemoveStaleTemporaries(const std::string& folder, std::vector<TLeftoverCopy>* kept = nullptr);

// The steps of an in-place write of a file with more than one name, in their order; Copying comes
// after each piece of the copy, with the bytes copied so far. Reserved, Copying and Copied are
// also the steps of the sweep's finishing of a write.
enum class TReplaceStep { NewCopyNamed, NoteWritten, Reserved, Copying, Copied, NoteRemoved };
// Tests fail a write at a step: hook returns the errno the step fails with (0: it goes on), or
// stops the process there (nullptr: no hook).
void SetReplaceFaultForTesting(std::function<int(TReplaceStep, int64_t bytes)> hook);

// True when path (a file or a folder, links followed) belongs to root or to this user and may not
// be written by group or others: nobody else can have changed it. A missing file is not safe.
bool OwnerAndModeSafe(const std::string& path);
// True when path and the folder holding it are both OwnerAndModeSafe: nobody else can have put
// the file there or changed it.
bool OwnedSafely(const std::string& path);

// True when folder belongs to this user, who is not root: a portable install whose settings are
// the user's to keep beside it.
bool FolderIsUsersOwn(const std::string& folder);

// True for a name RemoveStaleTemporaries would consider (tests and callers that list folders).
bool IsTemporaryFileName(std::string_view name);

}  // namespace zv
