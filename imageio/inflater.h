#pragma once
// The decompressors that whole-buffer inflates use: libdeflate's for PNG image data, ISA-L's for
// TIFF strips.

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

namespace zv {

// One decompressor per thread, made on first use and kept for the thread's life; null when it
// could not be made.
libdeflate_decompressor* ThreadInflater();

// ISA-L's inflate state, one per thread as above (some 90 KB, so it is not made per strip); the
// caller initialises it for each stream.
inflate_state* ThreadStripInflater();

}  // namespace zv
