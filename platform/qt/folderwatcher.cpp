#include "platform/qt/folderwatcher.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

namespace zv {

class TFolderWatcher::Impl {
public:
    explicit Impl(TFolderWatcher& owner) : owner_(owner) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { settle(); });
        QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, [this](const QString&) { changed(); });
        QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, [this](const QString&) { changed(); });
    }

    void setRoot(const std::string& folder) {
        const QStringList dirs = watcher_.directories();
        if (!dirs.isEmpty()) watcher_.removePaths(dirs);
        const QStringList files = watcher_.files();
        if (!files.isEmpty()) watcher_.removePaths(files);
        timer_.stop();
        root_ = folder;
        if (folder.empty()) return;
        const QString dir = QString::fromStdString(folder);
        watcher_.addPath(dir);
        // The folder watch reports names and attributes; a file's own watch adds its size and
        // its time of last write. Folders beyond a few thousand files get the folder watch only,
        // so that one big folder does not take every inotify watch of the user.
        const QStringList entries = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (entries.size() <= 4096) {
            QStringList paths;
            for (const QString& e : entries) paths << QDir(dir).filePath(e);
            if (!paths.isEmpty()) watcher_.addPaths(paths);
        }
    }

    void changed() { timer_.start(owner_.SettleMs); }

    void settle() {
        if (owner_.Busy && owner_.Busy()) {
            timer_.start(owner_.SettleMs);
            return;
        }
        // A file replaced by rename has a new inode: watch the folder's files afresh.
        setRoot(root_);
        if (owner_.OnChange) owner_.OnChange();
    }

    TFolderWatcher& owner_;
    QFileSystemWatcher watcher_;
    QTimer timer_;
    std::string root_;
};

TFolderWatcher::TFolderWatcher() : impl_(std::make_unique<Impl>(*this)) {}
TFolderWatcher::~TFolderWatcher() = default;

void TFolderWatcher::SetRoot(const std::string& folder) {
    impl_->setRoot(folder);
}
std::string TFolderWatcher::Root() const {
    return impl_->root_;
}

}  // namespace zv
