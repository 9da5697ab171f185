/*
 * Owns the one installed text renderer; a pointer handed out earlier dangles once another renderer
 * replaces it.
 */
#include "platform/graphics/textout.h"

namespace zv {

namespace {

std::unique_ptr<TTextRenderer>& current() {
    static std::unique_ptr<TTextRenderer> r;
    return r;
}

}  // namespace

TTextRenderer* TextRenderer() {
    return current().get();
}

void SetTextRenderer(std::unique_ptr<TTextRenderer> renderer) {
    current() = std::move(renderer);
}

}  // namespace zv
