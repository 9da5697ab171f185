#pragma once
// Tells the GUI thread when the entries of one folder change (names, attributes, sizes, times;
// sub-folders are not watched) through one watch on the folder: no file is watched or listed.
// Bursts of changes are coalesced into one notice, and while Busy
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
    // Quiet time that ends a burst of changes.
    int SettleMs = 150;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv
