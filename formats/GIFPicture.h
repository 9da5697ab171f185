#pragma once
// The animated GIF picture: its frames, their geometry and bitmaps, drawing and the animation switch.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace zv {

class TGIFPicture;

// One frame of a GIF picture.
class TGIFSubImage {
public:
    explicit TGIFSubImage(TGIFPicture& owner) : owner_(owner) {}
    virtual ~TGIFSubImage() = default;
    TGIFSubImage(const TGIFSubImage&) = delete;
    TGIFSubImage& operator=(const TGIFSubImage&) = delete;

    // 1 left, 2 top, 3 width, 4 height of the image descriptor; 0 for any other index.
    uint16_t GetDescriptorValue(int32_t index) const;
    // The frame as a bitmap owned by the frame, made on first use.
    TBitmap& GetBitmap();
    // Draws the frame stretched into rect.
    void Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);

    TGIFPicture& Owner() const { return owner_; }
    uint16_t Left = 0, Top = 0, Width = 0, Height = 0;

private:
    TGIFPicture& owner_;
    std::unique_ptr<TBitmap> bitmap_;
};

// The frame list of a picture.
class TGIFPictureList {
public:
    int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
    int32_t Count() const { return GetCount(); }
    // Raises EListError for an index outside the list.
    TGIFSubImage& GetImage(int32_t index) const;
    void Add(std::unique_ptr<TGIFSubImage> image) { items_.push_back(std::move(image)); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TGIFSubImage>> items_;
};

class TGIFPicture : public TGraphic {
public:
    TGIFPicture();
    ~TGIFPicture() override;

    const char* ClassName() const override { return "TGIFImage"; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    void SetWidth(int32_t value) override { width_ = value; }
    void SetHeight(int32_t value) override { height_ = value; }
    bool Empty() const override { return images_.GetCount() == 0; }

    // Stops the painters and drops every frame.
    void Clear();
    TGIFPictureList& Images() { return images_; }
    const TGIFPictureList& Images() const { return images_; }

    void SetAnimate(bool value) { animate_ = value; }
    bool Animate() const { return animate_; }
    // Asks every painter to stop and waits until none is left; RestartPainters resumes them.
    void StopPainters();
    void RestartPainters();

    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    // Reads a GIF; decoding errors are not raised: the frames read so far are kept.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

private:
    TGIFPictureList images_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool animate_ = false;
};

}  // namespace zv
