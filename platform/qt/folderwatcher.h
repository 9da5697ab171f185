#pragma once
// Tells the GUI thread when the entries of one folder change (names, attributes, sizes, times;
// sub-folders are not watched) through one watch on the folder: no file is watched or listed.
// Changes to entries Wanted turns down are not reported. Bursts of changes are coalesced into one
// notice once the folder has been quiet for SettleMs, and while Busy
// says the program is in the middle of something (a decode), the notice waits until it is not.

#include <functional>
#include <memory>
#include <string>

namespace zv {

class TFolderWatcher {
public:
    TFolderWatcher();
    ~TFolderWatcher();
    TFolderWatcher(const TFolderWatcher&) = delete;
    TFolderWatcher& operator=(const TFolderWatcher&) = delete;

    // Watches this folder from now on ('' watches nothing).
    void SetRoot(const std::string& folder);
    std::string Root() const;

    std::function<void()> OnChange;
    std::function<bool()> Busy;
    // Whether a change to the entry of this name (no folder part) concerns the program; unset,
    // every change does. A change to the folder itself, or one the system lost count of, always does.
    std::function<bool(const std::string& name)> Wanted;
    // Quiet time that ends a burst of changes: a file being written is reported once it is whole.
    int SettleMs = 300;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv
