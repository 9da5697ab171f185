/*
 * Hands out per-thread decompressors whose thread_local owners free them at thread exit, so
 * callers must neither free a returned pointer nor pass it to another thread.
 */
#include "imageio/inflater.h"

#include <memory>
#include <new>

namespace zv {

namespace {

struct DeflateFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

libdeflate_decompressor* ThreadInflater() {
    thread_local std::unique_ptr<libdeflate_decompressor, DeflateFree> d(libdeflate_alloc_decompressor());
    return d.get();
}

inflate_state* ThreadStripInflater() {
    thread_local std::unique_ptr<inflate_state> s(new (std::nothrow) inflate_state);
    return s.get();
}

}  // namespace zv
