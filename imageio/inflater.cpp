#include "imageio/inflater.h"

#include <memory>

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

}  // namespace zv
