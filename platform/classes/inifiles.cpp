/*
 * Holds a settings file in memory as sections of lines, keeping comments and lines it cannot parse
 * so that a rewrite puts them back. The first section has no name and takes the lines before the
 * first header, which is why searches by name start at index 1. Each change is a closure that can
 * be run again: it is either written at once or applied to memory and queued until UpdateFile.
 * Both roads end in writeLocked, which locks the file, loads it afresh, runs the closures and
 * replaces the file.
 */
#include "platform/classes/inifiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/classes/encoding.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {

// An exclusive lock on the file a name leads to, made if missing. The lock belongs to the file, which
// a writer replaces: a lock taken on a file that was replaced meanwhile is taken again on the new one.
class FileLock {
public:
    // Returns only when the locked file is still the one the name leads to. If another writer
    // replaces the file while this one waits in flock, the lock is won on the old inode; the
    // comparison fails, and the next attempt opens the new file. After 100 such attempts it gives
    // up with EBUSY.
    explicit FileLock(const std::string& fileName) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fd_ = ::open(fileName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
            int err = errno;
            // A file the user may write but not read still takes the lock; a missing one in a folder
            // the user may not write stays a matter of permission.
            if (fd_ < 0 && err == EACCES) {
                fd_ = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd_ < 0 && errno != ENOENT) err = errno;
            }
            if (fd_ < 0) {
                throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(err), err);
            }
            // A signal can interrupt the wait with EINTR, which is no failure, so the lock is
            // asked for again.
            while (::flock(fd_, LOCK_EX) != 0) {
                const int lockErr = errno;
                if (lockErr != EINTR)
                    throw EWriteError("Cannot lock \"" + fileName + "\": " + std::strerror(lockErr), lockErr);
            }
            struct stat locked {
            }, now{};
            // Device and inode together identify a file; an inode number alone can occur on two
            // file systems.
            if (::fstat(fd_, &locked) == 0 && ::stat(fileName.c_str(), &now) == 0 && locked.st_dev == now.st_dev &&
                locked.st_ino == now.st_ino)
                return;
            ::close(fd_);
        }
        throw EWriteError("Cannot lock \"" + fileName + "\": it keeps being replaced", EBUSY);
    }
    // Closing the descriptor also gives up the lock.
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

bool hasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// A name or value that would not read back as itself makes lines or keys of its own.
void checkWritable(const std::string& section, const std::string& ident, const std::string& value) {
    // Key "a=b" with value "c" would be stored as "a=b=c" and read back as key "a" with value
    // "b=c".
    if (hasLineBreak(section) || hasLineBreak(ident) || hasLineBreak(value) || section.find(']') != std::string::npos ||
        ident.find('=') != std::string::npos || Trim(ident).empty())
        throw EUnstorableSetting("Cannot write [" + section + "] " + ident +
                                 ": a line break, or a ']' in a section or '=' in"
                                 " a key name, cannot be kept in a settings file");
}

}  // namespace

TCustomIniFile::TCustomIniFile(std::string fileName, bool writeAtOnce)
    : fileName_(std::move(fileName)), writeAtOnce_(writeAtOnce) {
    load();
}

// Replaces everything in memory, so pointers from findSection and findKey are invalid afterwards.
// The nameless section is added before reading, so front() and back() are valid even when the read
// fails.
void TCustomIniFile::load() {
    sections_.clear();
    sections_.push_back(Section{});
    unreadable_ = false;
    std::string text;
    try {
        const std::vector<uint8_t> bytes = ReadFileBytes(fileName_);
        text = DecodeText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const Exception&) {
        // A missing file reads as empty; one that is there but cannot be read is never written.
        struct stat st {};
        unreadable_ = ::stat(fileName_.c_str(), &st) == 0 || errno != ENOENT;
        return;
    }
    TStringList lines;
    lines.SetText(text);
    for (const std::string& raw : lines) {
        const std::string t = Trim(raw);
        // A '[' with no closing bracket is no header; the line falls through and is kept as an
        // ordinary one.
        if (t.size() >= 2 && t.front() == '[') {
            const size_t close = t.find(']');
            if (close != std::string::npos) {
                // For "[ab]" close is 3, so the two characters from index 1 are taken.
                sections_.push_back(Section{Trim(std::string_view(t).substr(1, close - 1)), {}});
                continue;
            }
        }
        Line line;
        line.raw = raw;
        const size_t eq = t.find('=');
        // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". A comment, or a
        // line that starts with '=', gets no key and lives on in raw alone.
        if (!t.empty() && t[0] != ';' && eq != std::string::npos && eq > 0) {
            line.key = Trim(std::string_view(t).substr(0, eq));
            line.value = Trim(std::string_view(t).substr(eq + 1));
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

// Lines with a key are rebuilt from key and value, so " a = 1" comes out as "a=1"; the others are
// written from raw.
std::string TCustomIniFile::render() const {
    std::string out;
    bool first = true;
    for (const Section& s : sections_) {
        // The address is compared as well because a "[]" header also gives an empty name, and such
        // a later section must keep its header.
        if (s.name.empty() && &s == &sections_.front()) {
            for (const Line& l : s.lines) out += (l.key.empty() ? l.raw : l.key + "=" + l.value) + "\n";
            first = out.empty();
            continue;
        }
        // Puts one blank line before a header unless the text already ends in one: after "a=1\n"
        // it is added, after "a=1\n\n" it is not.
        if (!first && !out.empty() && out.substr(out.size() >= 2 ? out.size() - 2 : 0) != "\n\n") out += "\n";
        first = false;
        out += "[" + s.name + "]\n";
        for (const Line& l : s.lines) {
            if (l.key.empty() && Trim(l.raw).empty()) continue;  // blank lines are re-made between sections
            out += (l.key.empty() ? l.raw : l.key + "=" + l.value) + "\n";
        }
    }
    return out;
}

// When two sections share a name the first one is used, for reading and for writing alike.
const TCustomIniFile::Section* TCustomIniFile::findSection(const std::string& name) const {
    const std::string n = Trim(name);
    for (size_t i = 1; i < sections_.size(); ++i)
        if (SameText(sections_[i].name, n)) return &sections_[i];
    return nullptr;
}

TCustomIniFile::Section* TCustomIniFile::findSection(const std::string& name) {
    return const_cast<Section*>(static_cast<const TCustomIniFile*>(this)->findSection(name));
}

const TCustomIniFile::Line* TCustomIniFile::findKey(const std::string& section, const std::string& ident) const {
    const Section* s = findSection(section);
    if (!s) return nullptr;
    const std::string k = Trim(ident);
    for (const Line& l : s->lines)
        if (!l.key.empty() && SameText(l.key, k)) return &l;
    return nullptr;
}

std::string TCustomIniFile::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& def) const {
    const Line* l = findKey(section, ident);
    if (!l) return def;
    std::string v = l->value;
    // Quotes are removed only as a matching pair around the whole value, and only here: the stored
    // line keeps them, and ReadSectionValues returns them. The length test leaves a lone quote as
    // it is.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return v;
}

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
    return StrToIntDef(ReadString(section, ident, ""), def);
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    // Any integer other than 0 counts as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    // Checked before the change is made, so a refused value reaches neither memory nor the queue.
    checkWritable(section, ident, value);
    // The strings are captured by copy because the closure may run again in UpdateFile, long after
    // the caller's arguments are gone.
    change([this, section, ident, value] { setValue(section, ident, value); });
}

// Looks up section and key anew on each run, since writeLocked runs it on freshly loaded sections
// where earlier pointers no longer hold.
void TCustomIniFile::setValue(const std::string& section, const std::string& ident, const std::string& value) {
    Section* s = findSection(section);
    if (!s) {
        sections_.push_back(Section{Trim(section), {}});
        s = &sections_.back();
    }
    const std::string k = Trim(ident);
    for (Line& l : s->lines) {
        if (!l.key.empty() && SameText(l.key, k)) {
            l.value = value;
            return;
        }
    }
    // New keys go after the last key of the section, before trailing comments or blanks.
    size_t pos = s->lines.size();
    while (pos > 0 && s->lines[pos - 1].key.empty()) --pos;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(pos), Line{k, value, {}});
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, IntToStr(value));
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::SectionExists(const std::string& section) const {
    return findSection(section) != nullptr;
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    return findKey(section, ident) != nullptr;
}

void TCustomIniFile::ReadSection(const std::string& section, TStringList& strings) const {
    strings.Clear();
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) strings.Add(l.key);
}

void TCustomIniFile::ReadSections(TStringList& strings) const {
    strings.Clear();
    for (size_t i = 1; i < sections_.size(); ++i) strings.Add(sections_[i].name);
}

void TCustomIniFile::ReadSectionValues(const std::string& section, TStringList& strings) const {
    strings.Clear();
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) strings.Add(l.key + "=" + l.value);
}

void TCustomIniFile::EraseSection(const std::string& section) {
    // A section that is not in memory makes no change, so the file is neither locked nor
    // rewritten.
    if (findSection(section)) change([this, section] { eraseSection(section); });
}

bool TCustomIniFile::eraseSection(const std::string& section) {
    const std::string n = Trim(section);
    bool any = false;
    for (size_t i = 1; i < sections_.size();) {
        if (SameText(sections_[i].name, n)) {
            // Erasing moves the next section to index i, so i stays put; going on after a match
            // removes every section of this name.
            sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
            any = true;
        } else {
            ++i;
        }
    }
    return any;
}

void TCustomIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    // As with EraseSection, a key that is not in memory causes no write.
    if (findKey(section, ident)) change([this, section, ident] { deleteKey(section, ident); });
}

bool TCustomIniFile::deleteKey(const std::string& section, const std::string& ident) {
    Section* s = findSection(section);
    if (!s) return false;
    const std::string k = Trim(ident);
    for (size_t i = 0; i < s->lines.size(); ++i) {
        if (!s->lines[i].key.empty() && SameText(s->lines[i].key, k)) {
            s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Without writeAtOnce_ the change runs on memory now, so reads see it at once, and is queued to
// run again on the fresh copy that UpdateFile loads.
void TCustomIniFile::change(Change c) {
    if (writeAtOnce_) return writeLocked({std::move(c)});
    c();
    pending_.push_back(std::move(c));
}

void TCustomIniFile::UpdateFile() {
    writeLocked(pending_);
    // Reached only when the write succeeded; if it throws, the queue stays for a later call.
    pending_.clear();
}

void TCustomIniFile::writeLocked(const std::vector<Change>& changes) {
    // Held from before the load until the new file is in place. Otherwise two writers could load
    // the same content, and the second to write would drop the first one's change.
    const FileLock lock(fileName_);
    // What other programs wrote since this file was read stays; these changes go on top of it.
    load();
    // Run in the order they were made, so the last write to a key wins. The load has discarded
    // their earlier effect on memory, so nothing is applied twice.
    for (const Change& c : changes) c();
    if (unreadable_)
        throw EWriteError("Cannot write \"" + fileName_ +
                          "\": it could not be read, and writing it would lose "
                          "the settings it holds");
    WriteFileAtomic(fileName_, render());
}

}  // namespace zv
