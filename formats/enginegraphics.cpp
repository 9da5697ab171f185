/*
 * Reads a stream through a TPictorIO set to one file type and takes over the decoded pixels; the
 * three constructors supply that type and the error text.
 */
#include "formats/enginegraphics.h"

#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"

namespace zv {

void TEngineGraphic::LoadFromStream(TStream& stream) {
    TPictorIO io;
    // The engine decodes under this picture's limits.
    io.Context.Limits = Context.Limits;
    io.LoadFromStreamFormat(stream, fileType_);
    TPXBitmap* px = io.PXBitmap();
    if (io.Aborting || px == nullptr || px->Empty()) throw EInvalidGraphic(invalidText_);
    TBitmap decoded;
    px->CopyToTBitmap(decoded, Context.Limits);
    // The swap comes last, so a load that throws earlier leaves the current picture as it was.
    SwapContent(decoded);
}

TBMPGraphic::TBMPGraphic() : TEngineGraphic(ioBMP, "Bitmap image is not valid") {}
TIcon::TIcon() : TEngineGraphic(ioICO, "Icon image is not valid") {}
TJPEGImage::TJPEGImage() : TEngineGraphic(ioJPEG, "JPEG image is not valid") {}

}  // namespace zv
