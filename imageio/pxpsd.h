#pragma once
// Photoshop document reading, merged or by layers.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Bitmap may be nullptr (layers only). LayerList receives the layers when LoadLayers is set. Without
// LoadLayers, a document of one layer gives that layer with its transparency and its size only (its
// colour is not decoded when Bitmap receives the merged image), for the merged image's alpha.
void PSDReadStream(TStream& Stream, TPXBitmap* Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool LoadLayers, TPXLayerList* LayerList);
// The one Photoshop test, of content detection and of the format library's class alike: the 26
// header bytes at the stream's position hold the signature "8BPS", version 1, 1 to 24 channels, a
// depth of 1 to 16 and a colour mode of at most 9. The position is restored.
bool IsPSD(TStream& Stream);

}  // namespace zv
