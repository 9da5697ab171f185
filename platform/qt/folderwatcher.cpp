#include "platform/qt/folderwatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zv {

// One inotify watch on the folder itself: it reports its entries being made, removed, renamed,
// written and having their attributes changed, so no file needs a watch of its own and the folder
// is never listed here (a folder of ten thousand files costs one watch and no scan).
class TFolderWatcher::Impl {
public:
    explicit Impl(TFolderWatcher& owner) : owner_(owner) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { settle(); });
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            qWarning("The folder cannot be watched: inotify_init1 failed (%s)", std::strerror(errno));
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~Impl() {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void setRoot(const std::string& folder) {
        if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
        timer_.stop();
        root_ = folder;
        if (folder.empty() || fd_ < 0) return;
        constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                     IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        wd_ = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
        if (wd_ < 0) qWarning("Cannot watch \"%s\": %s", folder.c_str(), std::strerror(errno));
    }

    void drain() {
        alignas(inotify_event) char buffer[16 * 1024];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // A watch removed for an earlier folder still sends its IN_IGNORED.
                if ((e->wd == wd_ && wanted(*e)) || (e->mask & IN_Q_OVERFLOW)) any = true;
                if (e->wd == wd_ && (e->mask & IN_IGNORED)) wd_ = -1;
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        if (any) timer_.start(owner_.SettleMs);
    }

    bool wanted(const inotify_event& e) const {
        if (e.len == 0 || !owner_.Wanted) return true;
        return owner_.Wanted(std::string(e.name));
    }

    void settle() {
        if (owner_.Busy && owner_.Busy()) {
            timer_.start(owner_.SettleMs);
            return;
        }
        if (owner_.OnChange) owner_.OnChange();
    }

    TFolderWatcher& owner_;
    int fd_ = -1;
    int wd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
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
