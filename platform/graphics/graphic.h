#pragma once
// TGraphic: the base of every picture class (bitmaps and the picture format classes).

#include <cstdint>
#include <string>

#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"
#include "platform/graphics/types.h"

namespace zv {

class TCanvas;

// The stages of a long operation on a picture (a load, a conversion, a save) as its progress
// notifications report them.
enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };

class TGraphic {
public:
    TGraphic() = default;
    virtual ~TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual const char* ClassName() const = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual void SetWidth(int32_t value) = 0;
    virtual void SetHeight(int32_t value) = 0;
    virtual bool Empty() const { return Width() == 0 || Height() == 0; }
    virtual bool Transparent() const { return false; }

    // Draws the picture stretched into rect of the canvas.
    virtual void Draw(TCanvas& canvas, const TRect& rect) const = 0;

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) const = 0;
    void LoadFromFile(const std::string& fileName);
    // Writes through a temporary file renamed over fileName when the write succeeded.
    void SaveToFile(const std::string& fileName) const;

    // Copies source; the default raises EConvertError "Cannot assign a X to a Y".
    virtual void Assign(const TGraphic& source);

    // What a load of this picture may spend (a caller may set other limits before it loads), and
    // why the last load failed, with the byte where it arose.
    TDecodeContext Context;
};

}  // namespace zv
