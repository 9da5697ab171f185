#pragma once
// The extension blocks of a GIF frame: graphic control, plain text, comment, application blocks
// (the loop extension among them) and blocks nobody interprets, kept as they were.

#include "formats/GIFTypes.h"
#include "platform/classes/stringlist.h"

namespace zv {

// ---- extensions

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage& frame);
    TGIFSubImage& Frame() const { return frame_; }
    virtual uint8_t BlockLabel() const = 0;
    int32_t GetVersion() const override { return 2; }
    void Warning(int32_t severity, const std::string& message) const override;
    // Reads the block from its "!" on.
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) const = 0;

protected:
    // Reads "!" and the label; reports a mismatch without stopping.
    void readIntroducer(TStream& stream);
    void writeIntroducer(TStream& stream) const;

private:
    TGIFSubImage& frame_;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage& frame);
    ~TGIFGraphicControlExtension() override;
    uint8_t BlockLabel() const override { return 0xF9; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    bool GetTransparent() const { return (PackedFields & 0x01) != 0; }
    void SetTransparent(bool value);
    bool GetUserInput() const { return (PackedFields & 0x02) != 0; }
    TGIFDisposal GetDisposal() const { return static_cast<TGIFDisposal>((PackedFields & 0x1C) >> 2); }
    void SetDisposal(TGIFDisposal value);
    uint16_t GetDelay() const { return Delay; }
    void SetDelay(uint16_t value) { Delay = value; }
    uint8_t GetTransparentColorIndex() const { return TransparentColorIndex; }
    // An index outside the frame's active colour map warns "Invalid color index" and stores 0.
    void SetTransparentColorIndex(uint8_t value);

    // The block as in the file, after the label.
    uint8_t BlockSize = 4;
    uint8_t PackedFields = 0;
    uint16_t Delay = 0;
    uint8_t TransparentColorIndex = 0;
    uint8_t Terminator = 0;
};

class TGIFTextExtension : public TGIFExtension {
public:
    explicit TGIFTextExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    uint8_t BlockLabel() const override { return 0x01; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    TStringList Text;
    uint8_t BlockSize = 12;
    uint16_t GridLeft = 0, GridTop = 0, GridWidth = 0, GridHeight = 0;
    uint8_t CellWidth = 0, CellHeight = 0, TextForegroundIndex = 0, TextBackgroundIndex = 0;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    explicit TGIFCommentExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    uint8_t BlockLabel() const override { return 0xFE; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    TStringList Text;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    explicit TGIFApplicationExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    uint8_t BlockLabel() const override { return 0xFF; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    // 8 identifier bytes followed by the 3-byte authentication code.
    uint8_t Identifier[11] = {};

protected:
    virtual void ReadBody(TStream& stream) = 0;
    virtual void WriteBody(TStream& stream) const = 0;
};

// An application extension nobody interprets, kept block for block.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    explicit TGIFUnknownAppExtension(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {}
    std::vector<std::vector<uint8_t>> Blocks;

protected:
    void ReadBody(TStream& stream) override;
    void WriteBody(TStream& stream) const override;
};

// The loop extension "NETSCAPE2.0" (also read for "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage& frame);
    uint16_t LoopCount = 0;  // 0 = endless
    uint32_t BufferBytes = 0;

protected:
    void ReadBody(TStream& stream) override;
    void WriteBody(TStream& stream) const override;
};

// A block whose label no class handles, or an application block of unexpected size: the label
// and the data sub-blocks as they were, so the frame keeps them and the load goes on.
class TGIFUnknownExtension : public TGIFExtension {
public:
    TGIFUnknownExtension(TGIFSubImage& frame, uint8_t label) : TGIFExtension(frame), label_(label) {}
    uint8_t BlockLabel() const override { return label_; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    std::vector<std::vector<uint8_t>> Blocks;

private:
    uint8_t label_;
};

class TGIFExtensionList {
public:
    explicit TGIFExtensionList(TGIFSubImage& frame) : frame_(frame) {}
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // Raises EListError outside the list.
    TGIFExtension& Items(int32_t index) const;
    int32_t Add(std::unique_ptr<TGIFExtension> ext);
    void Delete(int32_t index);
    void Clear();
    // Reads "!" blocks until "," or ";" and steps back to it.
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

private:
    TGIFSubImage& frame_;
    std::vector<std::unique_ptr<TGIFExtension>> items_;
};

}  // namespace zv
