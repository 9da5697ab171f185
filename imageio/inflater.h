#pragma once
// The libdeflate decompressor that whole-buffer inflates use (TIFF strips, PNG image data).

#include <libdeflate.h>

namespace zv {

// One decompressor per thread, made on first use and kept for the thread's life; null when it
// could not be made.
libdeflate_decompressor* ThreadInflater();

}  // namespace zv
