#include "platform/classes/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/classes/sysutils.h"

namespace zv {

void ReplaceFileAtomic(const std::string& fileName, const std::function<void(TFileStream&)>& writer) {
    std::string folder = ExtractFilePath(fileName);
    if (folder.empty()) folder = "./";
    std::string pattern = folder + "." + ExtractFileName(fileName) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    ::close(fd);
    const std::string tmp = pattern;

    mode_t mode = 0666;
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) mode = st.st_mode & 07777;

    try {
        {
            TFileStream out(tmp, fmOpenReadWrite);
            writer(out);
            out.Sync();
        }
        if (::chmod(tmp.c_str(), mode) != 0) {
            // Keeping the mode is best effort; the content is what must not be lost.
        }
        if (::rename(tmp.c_str(), fileName.c_str()) != 0)
            throw EWriteError("Cannot replace \"" + fileName + "\": " + std::strerror(errno));
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // Make the rename itself durable.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void WriteFileAtomic(const std::string& fileName, std::string_view data) {
    ReplaceFileAtomic(fileName,
                      [&](TFileStream& out) { out.WriteBuffer(data.data(), static_cast<int64_t>(data.size())); });
}

}  // namespace zv
