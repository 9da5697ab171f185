/*
 * Opens or replaces the named file and leaves its bytes to the stream methods each picture class
 * supplies; a class that does not override Assign refuses every source.
 */
#include "platform/graphics/graphic.h"

#include "platform/classes/safefile.h"
#include "platform/classes/sysutils.h"

namespace zv {

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TGraphic::SaveToFile(const std::string& fileName) const {
    ReplaceFileAtomic(fileName, [this](TFileStream& out) { SaveToStream(out); });
}

void TGraphic::Assign(const TGraphic& source) {
    throw EConvertError(Format("Cannot assign a %s to a %s", source.ClassName(), ClassName()));
}

}  // namespace zv
