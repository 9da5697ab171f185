#include "imageio/jpegtranscoef.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imageio/exifblock.h"
#include "imageio/markerlist.h"
#include "imageio/jpegmanagers.h"
#include "platform/classes/allocgate.h"

// A block of coefficients is in natural order, coef[v * 8 + u] with u the horizontal and v the
// vertical frequency. Mirroring a block left to right keeps its even horizontal frequencies and
// negates the odd ones; top to bottom does the same with the vertical ones; mirroring across the
// main diagonal swaps u and v (and the quantization table with them). Every turn and flip is a
// composition of these, applied to each block while the blocks themselves move to their mirrored
// places. Only whole MCUs can move: a partial MCU along an edge that moves is trimmed away, as
// libjpeg's lossless transformations do.

namespace zv::jpegcoef {

namespace {

// The geometry of one transformation code.
struct Geometry {
    bool transpose = false;   // width and height exchanged
    bool mirrorCols = false;  // destination columns come from mirrored source columns (after the transpose)
    bool mirrorRows = false;
};

Geometry geometryOf(uint8_t code) {
    switch (code) {
        case 2:
            return {false, true, false};
        case 3:
            return {false, false, true};
        case 4:
            return {true, false, false};
        case 5:
            return {true, true, true};
        case 6:
            return {true, true, false};
        case 7:
            return {false, true, true};
        case 8:
            return {true, false, true};
        default:
            return {};
    }
}

// One destination block from one source block: transposed when T, odd horizontal frequencies of the
// result negated when NU, odd vertical ones when NV.
template <bool T, bool NU, bool NV>
inline void moveBlock(const JCOEF* in, JCOEF* out) {
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const JCOEF c = T ? in[u * 8 + v] : in[v * 8 + u];
            const bool negate = (NU && (u & 1)) != (NV && (v & 1));
            out[v * 8 + u] = negate ? JCOEF(-c) : c;
        }
    }
}

using BlockMover = void (*)(const JCOEF*, JCOEF*);

BlockMover moverFor(const Geometry& g) {
    // After a transpose the destination's columns are the source's rows, so a mirror of the
    // destination's columns negates its odd horizontal frequencies, whichever way the blocks came.
    if (g.transpose) {
        if (g.mirrorCols && g.mirrorRows) return moveBlock<true, true, true>;
        if (g.mirrorCols) return moveBlock<true, true, false>;
        if (g.mirrorRows) return moveBlock<true, false, true>;
        return moveBlock<true, false, false>;
    }
    if (g.mirrorCols && g.mirrorRows) return moveBlock<false, true, true>;
    if (g.mirrorCols) return moveBlock<false, true, false>;
    if (g.mirrorRows) return moveBlock<false, false, true>;
    return moveBlock<false, false, false>;
}

struct CoefJob {
    TStream* In = nullptr;
    TStream* Dest = nullptr;  // null: the result goes to Out
    uint8_t Code = 0;
    const TDecodeLimits* Limits = nullptr;  // the caller's
    int32_t CopyMarkers = 0;
    bool AllowTrim = false;
    // The memory destination: Given is the buffer handed to the codec, Out the one it ends in (a
    // bigger one of its own when the result outgrew Given).
    unsigned char* Given = nullptr;
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    TJpegErrorMgr Err;
    TJpegScanLimit Scans;
    TJpegStreamSource Source;
    TJpegStreamDestination Sink;
    jpeg_decompress_struct Src;
    jpeg_compress_struct Dst;
    bool SrcMade = false;
    bool DstMade = false;
    bool Trimmed = false;
    JDIMENSION DstW = 0, DstH = 0;
    // The source's coefficient arrays, and the destination's that the encoder reads. A one-scan
    // result is coded from the source's arrays directly: Made are then tokens that the encoder's
    // accessToRows below answers with rows moved into Rows as it asks for them, so the turned
    // picture never exists whole. A progressive result reads each array once per scan, and gets
    // arrays of its own.
    jvirt_barray_ptr Read[MAX_COMPONENTS] = {};
    jvirt_barray_ptr Made[MAX_COMPONENTS] = {};
    bool MovedOnRequest = false;
    JBLOCKARRAY Rows[MAX_COMPONENTS] = {};
    JDIMENSION RowsHeld[MAX_COMPONENTS] = {};
    decltype(jpeg_memory_mgr::access_virt_barray) EncoderAccess = nullptr;
    // Per component: the destination's size in blocks (whole MCUs) and the size of the source's
    // region that moves (whole MCUs along each mirrored edge).
    JDIMENSION DstWidthBlocks[MAX_COMPONENTS] = {}, DstHeightBlocks[MAX_COMPONENTS] = {};
    JDIMENSION SrcWidthBlocks[MAX_COMPONENTS] = {}, SrcHeightBlocks[MAX_COMPONENTS] = {};
    JDIMENSION RegionCols[MAX_COMPONENTS] = {}, RegionRows[MAX_COMPONENTS] = {};
};

JDIMENSION divRoundUp(JDIMENSION a, JDIMENSION b) {
    return (a + b - 1) / b;
}

// Reads the header and decides the geometry; requests the destination's coefficient arrays before
// the source's are read (the codec's memory manager lays all of them out at once). Answers the
// outcome when the work ends here, Done when it goes on.
TCoefOutcome prepare(CoefJob* j) {
    jpeg_decompress_struct& src = j->Src;
    jpeg_read_header(&src, TRUE);
    // The coefficient arrays of the whole picture are held in memory.
    if (!WithinPixelBudget(src.image_width, src.image_height, *j->Limits)) {
        std::snprintf(j->Err.Message, sizeof j->Err.Message, "Picture too large");
        return TCoefOutcome::Failed;
    }
    if (src.arith_code) return TCoefOutcome::Unsupported;
    const int comps = src.num_components;
    if (comps < 1 || comps > MAX_COMPONENTS) return TCoefOutcome::Unsupported;
    if (comps == 1 && (src.comp_info[0].h_samp_factor != 1 || src.comp_info[0].v_samp_factor != 1))
        return TCoefOutcome::Unsupported;
    const int maxH = comps == 1 ? 1 : src.max_h_samp_factor;
    const int maxV = comps == 1 ? 1 : src.max_v_samp_factor;
    const JDIMENSION mcuW = JDIMENSION(maxH) * DCTSIZE, mcuH = JDIMENSION(maxV) * DCTSIZE;
    const Geometry g = geometryOf(j->Code);
    // The source's edges that move: its columns when the destination mirrors the direction that
    // comes from them, its rows likewise.
    const bool moveCols = g.transpose ? g.mirrorRows : g.mirrorCols;
    const bool moveRows = g.transpose ? g.mirrorCols : g.mirrorRows;
    const JDIMENSION w = src.image_width, h = src.image_height;
    const bool partialCols = moveCols && w % mcuW != 0;
    const bool partialRows = moveRows && h % mcuH != 0;
    if ((partialCols || partialRows) && !j->AllowTrim) return TCoefOutcome::NotPerfect;
    // A picture smaller than one MCU across a moving edge cannot be trimmed to anything.
    if ((partialCols && w < mcuW) || (partialRows && h < mcuH)) return TCoefOutcome::Unsupported;
    const JDIMENSION keptW = partialCols ? w - w % mcuW : w;
    const JDIMENSION keptH = partialRows ? h - h % mcuH : h;
    j->Trimmed = partialCols || partialRows;
    j->MovedOnRequest = !src.progressive_mode;
    const JDIMENSION dstW = g.transpose ? keptH : keptW, dstH = g.transpose ? keptW : keptH;
    j->DstW = dstW;
    j->DstH = dstH;
    const int dstMaxH = g.transpose ? maxV : maxH, dstMaxV = g.transpose ? maxH : maxV;
    for (int c = 0; c < comps; ++c) {
        const jpeg_component_info& ci = src.comp_info[c];
        const JDIMENSION hs = JDIMENSION(ci.h_samp_factor), vs = JDIMENSION(ci.v_samp_factor);
        const JDIMENSION hd = g.transpose ? vs : hs, vd = g.transpose ? hs : vs;
        j->SrcWidthBlocks[c] = divRoundUp(w, mcuW) * hs;
        j->SrcHeightBlocks[c] = divRoundUp(h, mcuH) * vs;
        j->RegionCols[c] = divRoundUp(keptW, mcuW) * hs;
        j->RegionRows[c] = divRoundUp(keptH, mcuH) * vs;
        j->DstWidthBlocks[c] = divRoundUp(dstW, JDIMENSION(dstMaxH) * DCTSIZE) * hd;
        j->DstHeightBlocks[c] = divRoundUp(dstH, JDIMENSION(dstMaxV) * DCTSIZE) * vd;
        if (j->MovedOnRequest) {
            j->Rows[c] =
                src.mem->alloc_barray(reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, j->DstWidthBlocks[c], vd);
            j->RowsHeld[c] = vd;
            j->Made[c] = reinterpret_cast<jvirt_barray_ptr>(&j->Rows[c]);
        } else {
            j->Made[c] = src.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, FALSE,
                                                      j->DstWidthBlocks[c], j->DstHeightBlocks[c], vd);
        }
    }
    return TCoefOutcome::Done;
}

// Fills out[0 .. count) with the destination's block rows dy0 .. dy0 + count of component c, from
// the source's arrays; dy0 and count are whole multiples of the component's rows per MCU.
void moveRows(CoefJob* j, int c, JDIMENSION dy0, JDIMENSION count, JBLOCKARRAY out) {
    jpeg_decompress_struct& src = j->Src;
    const auto common = reinterpret_cast<j_common_ptr>(&src);
    const Geometry g = geometryOf(j->Code);
    const BlockMover move = moverFor(g);
    const jpeg_component_info& ci = src.comp_info[c];
    const JDIMENSION vs = JDIMENSION(ci.v_samp_factor);
    const JDIMENSION dstCols = j->DstWidthBlocks[c];
    const JDIMENSION regionCols = j->RegionCols[c], regionRows = j->RegionRows[c];
    const jvirt_barray_ptr source = j->Read[c];
    if (!g.transpose) {
        for (JDIMENSION i = 0; i < count; ++i) {
            const JDIMENSION y = dy0 + i;
            const JBLOCKROW from =
                src.mem->access_virt_barray(common, source, g.mirrorRows ? regionRows - 1 - y : y, 1, FALSE)[0];
            const JBLOCKROW to = out[i];
            for (JDIMENSION x = 0; x < dstCols; ++x) move(from[g.mirrorCols ? regionCols - 1 - x : x], to[x]);
        }
        return;
    }
    // Destination rows come from source columns, destination columns from source rows.
    for (JDIMENSION sy = 0; sy < dstCols; sy += vs) {
        JBLOCKARRAY in = src.mem->access_virt_barray(common, source, sy, vs, FALSE);
        for (JDIMENSION k = 0; k < vs; ++k) {
            const JDIMENSION row = sy + k;
            const JDIMENSION x = g.mirrorCols ? regionRows - 1 - row : row;
            for (JDIMENSION i = 0; i < count; ++i) {
                const JDIMENSION y = dy0 + i;
                move(in[k][g.mirrorRows ? regionCols - 1 - y : y], out[i][x]);
            }
        }
    }
}

// Moves every block of component c from the source's arrays into the destination's own.
void moveComponent(CoefJob* j, int c) {
    jpeg_decompress_struct& src = j->Src;
    const auto common = reinterpret_cast<j_common_ptr>(&src);
    const Geometry g = geometryOf(j->Code);
    const jpeg_component_info& ci = src.comp_info[c];
    const JDIMENSION vd = JDIMENSION(g.transpose ? ci.h_samp_factor : ci.v_samp_factor);
    for (JDIMENSION dy = 0; dy < j->DstHeightBlocks[c]; dy += vd)
        moveRows(j, c, dy, vd, src.mem->access_virt_barray(common, j->Made[c], dy, vd, TRUE));
}

// The encoder's access to the destination's arrays: a token of Made is answered with its rows
// moved from the source just now, anything else as the memory manager would.
JBLOCKARRAY accessToRows(j_common_ptr c, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION rows, boolean writable) {
    auto* j = static_cast<CoefJob*>(c->client_data);
    for (int k = 0; k < j->Src.num_components; ++k) {
        if (ptr != j->Made[k]) continue;
        if (writable || rows > j->RowsHeld[k] || start > j->DstHeightBlocks[k] || rows > j->DstHeightBlocks[k] - start)
            ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
        moveRows(j, k, start, rows, j->Rows[k]);
        return j->Rows[k];
    }
    return j->EncoderAccess(c, ptr, start, rows, writable);
}

// Every index moveComponent makes stays inside both arrays.
bool indexesFit(const CoefJob* j, int c) {
    const Geometry g = geometryOf(j->Code);
    const JDIMENSION srcCols = g.transpose ? j->DstHeightBlocks[c] : j->DstWidthBlocks[c];
    const JDIMENSION srcRows = g.transpose ? j->DstWidthBlocks[c] : j->DstHeightBlocks[c];
    const bool colsFit = srcCols <= j->SrcWidthBlocks[c] &&
                         (!(g.transpose ? g.mirrorRows : g.mirrorCols) || (srcCols == j->RegionCols[c]));
    const bool rowsFit = srcRows <= j->SrcHeightBlocks[c] &&
                         (!(g.transpose ? g.mirrorCols : g.mirrorRows) || (srcRows == j->RegionRows[c]));
    return colsFit && rowsFit;
}

// The destination's parameters: the source's, turned.
void turnParameters(CoefJob* j) {
    jpeg_compress_struct& dst = j->Dst;
    const Geometry g = geometryOf(j->Code);
    dst.image_width = j->DstW;
    dst.image_height = j->DstH;
    if (!g.transpose) return;
    for (int c = 0; c < dst.num_components; ++c)
        std::swap(dst.comp_info[c].h_samp_factor, dst.comp_info[c].v_samp_factor);
    for (JQUANT_TBL* q : dst.quant_tbl_ptrs) {
        if (q == nullptr) continue;
        for (int v = 0; v < DCTSIZE; ++v)
            for (int u = v + 1; u < DCTSIZE; ++u) std::swap(q->quantval[v * DCTSIZE + u], q->quantval[u * DCTSIZE + v]);
    }
}

// The whole transformation, as one step guarded by the error manager: nothing in it has a
// destructor.
TCoefOutcome run(CoefJob* j) {
    jpeg_create_decompress(&j->Src);
    j->SrcMade = true;
    jpeg_create_compress(&j->Dst);
    j->DstMade = true;
    JpegLimitScans(&j->Src, j->Scans, j->Limits->MaxJpegTransformScans);
    JpegStreamSrc(&j->Src, j->Source, *j->In, nullptr);
    if (j->CopyMarkers >= 1) jpeg_save_markers(&j->Src, JPEG_COM, 0xFFFF);
    if (j->CopyMarkers >= 2)
        for (int m = 0; m < 16; ++m) jpeg_save_markers(&j->Src, JPEG_APP0 + m, 0xFFFF);
    const TCoefOutcome prepared = prepare(j);
    if (prepared != TCoefOutcome::Done) return prepared;
    jvirt_barray_ptr* source = jpeg_read_coefficients(&j->Src);
    if (j->Err.pub.num_warnings != 0 || source == nullptr) return TCoefOutcome::Failed;
    for (int c = 0; c < j->Src.num_components; ++c) {
        if (!indexesFit(j, c)) return TCoefOutcome::Unsupported;
        j->Read[c] = source[c];
    }
    if (j->MovedOnRequest) {
        j->Dst.client_data = j;
        j->EncoderAccess = j->Dst.mem->access_virt_barray;
        j->Dst.mem->access_virt_barray = accessToRows;
    } else {
        for (int c = 0; c < j->Src.num_components; ++c) moveComponent(j, c);
    }

    jpeg_copy_critical_parameters(&j->Src, &j->Dst);
    turnParameters(j);
    j->Dst.optimize_coding = TRUE;
    if (j->Src.progressive_mode) jpeg_simple_progression(&j->Dst);
    // A file that starts with its EXIF block keeps it first, as EXIF asks. The block's pixel
    // dimensions follow the new size wherever it stands among the saved segments.
    const jpeg_saved_marker_ptr first = j->Src.marker_list;
    TJpegExifBlockFinder finder;
    for (jpeg_saved_marker_ptr m = first; m != nullptr; m = m->next) {
        if (!finder.Take(static_cast<uint8_t>(m->marker), m->data, m->data_length)) continue;
        if (m == first) j->Dst.write_JFIF_header = FALSE;
        if (j->Dst.image_width != j->Src.image_width || j->Dst.image_height != j->Src.image_height)
            SetExifPayloadSize(std::span(m->data, m->data_length), j->Dst.image_width, j->Dst.image_height);
        break;
    }
    if (j->Dest != nullptr)
        JpegStreamDest(&j->Dst, j->Sink, *j->Dest, nullptr);
    else
        jpeg_mem_dest(&j->Dst, &j->Out, &j->OutSize);
    jpeg_write_coefficients(&j->Dst, j->Made);
    JpegCopySavedMarkers(&j->Src, &j->Dst);
    jpeg_finish_compress(&j->Dst);
    jpeg_finish_decompress(&j->Src);
    if (j->Dest != nullptr && j->Sink.Failed) {
        std::snprintf(j->Err.Message, sizeof j->Err.Message, "Cannot write the transformed JPEG");
        return TCoefOutcome::Failed;
    }
    return j->Err.pub.num_warnings == 0 ? TCoefOutcome::Done : TCoefOutcome::Failed;
}

}  // namespace

TCoefResult TransformCoefficients(TStream& source, TStream* dest, uint8_t code, int32_t copyMarkers, bool allowTrim,
                                  size_t sizeHint, const TDecodeLimits& limits) {
    TCoefResult result;
    if (code < 2 || code > 8) {
        result.Outcome = TCoefOutcome::Unsupported;
        return result;
    }
    // Default-initialised: the codec fills its records itself, and the source's buffer is written
    // before it is read.
    std::unique_ptr<CoefJob> job(new CoefJob);
    job->In = &source;
    job->Dest = dest;
    job->Code = code;
    job->CopyMarkers = copyMarkers;
    job->AllowTrim = allowTrim;
    job->Limits = &limits;
    if (dest == nullptr && sizeHint > 0) {
        // Room for the whole result up front: a buffer that doubles as it fills would copy and
        // first-touch every byte again. Pages not written are never touched.
        job->Given = static_cast<unsigned char*>(std::malloc(sizeHint));
        if (job->Given != nullptr) {
            job->Out = job->Given;
            job->OutSize = static_cast<unsigned long>(sizeHint);
        }
    }
    job->Src.err = JpegInitErrorMgr(job->Err);
    job->Dst.err = &job->Err.pub;
    CoefJob* j = job.get();
    if (!JpegGuarded(job->Err, [j, &result] { result.Outcome = run(j); })) result.Outcome = TCoefOutcome::Failed;
    if (job->DstMade) jpeg_destroy_compress(&job->Dst);
    if (job->SrcMade) jpeg_destroy_decompress(&job->Src);
    if (job->Out != job->Given) std::free(job->Given);
    std::unique_ptr<unsigned char, TCoefFree> out(job->Out);
    switch (result.Outcome) {
        case TCoefOutcome::Done:
            if (dest == nullptr) {
                result.Data = std::move(out);
                result.Size = job->OutSize;
            }
            result.Trimmed = job->Trimmed;
            break;
        case TCoefOutcome::NotPerfect:
            result.Message = "Transform is not perfect";
            break;
        case TCoefOutcome::Failed:
            result.Message = job->Err.Message[0] != '\0'   ? job->Err.Message
                             : job->Err.Warning[0] != '\0' ? job->Err.Warning
                                                           : "Cannot transform the JPEG datastream";
            break;
        case TCoefOutcome::Unsupported:
            break;
    }
    return result;
}

}  // namespace zv::jpegcoef
