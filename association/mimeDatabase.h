#pragma once
// What the desktop's MIME database says of an extension (the shared-mime-info glob tables, with a
// built-in table when none can be read), and the MIME package of ours that defines the types it
// does not know. Internal to association/.

#include <optional>
#include <string>
#include <vector>

namespace zv::assoc {

// The type the glob tables give a lower-case extension: the highest weight, between equal weights
// a picture type, then the first listed.
std::optional<std::string> globTypeOf(const std::string& e);
// What shared-mime-info gives the extensions of the type table, for a desktop without glob tables.
std::optional<std::string> builtInTypeOf(const std::string& e);

// True when registering the lower-case extension under mime needs a definition of ours: no glob
// table names the extension and no MIME database defines the type (without any database, the
// built-in table stands in for one).
bool needsDefinition(const std::string& e, const std::string& mime);
// True when a definition can take effect: the database compiler update-mime-database is there.
bool canDefineTypes();

// While a batch lives, the desktop's tools (update-mime-database, update-desktop-database) do not
// run after each change: the last batch to end runs each tool that was asked for once. Batches may
// live on any thread.
class TDesktopToolBatch {
public:
    TDesktopToolBatch();
    ~TDesktopToolBatch();
    TDesktopToolBatch(const TDesktopToolBatch&) = delete;
    TDesktopToolBatch& operator=(const TDesktopToolBatch&) = delete;
};
// Runs the tool's argument vector now, or once at the end of the batches that live.
void runDesktopTool(const std::vector<std::string>& argv);

// Defines ext's type (add) or takes our definition away (!add). False when the package cannot be
// written; a missing compiler leaves everything as it is.
bool defineType(const std::string& e, const std::string& mime, const std::string& comment, bool add);

}  // namespace zv::assoc
