#pragma once
// The options of one read by the bitmap, icon, cursor, Targa and GIF readers, which take the same
// two: each names them in this record, beside the stream, the bitmap and the parameter record.

namespace zv {

struct TPXReadOptions {
    bool HeaderOnly = false;   // the record is filled, no pixels are decoded
    bool IgnoreAlpha = false;  // no alpha mask is made or written
};

}  // namespace zv
