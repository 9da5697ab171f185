#pragma once
// Writing a turned picture back to its file when the user leaves it. A JPEG is turned losslessly
// from the stored file to what the user saw and keeps its metadata (its EXIF orientation becomes
// 1; its thumbnail, which would show the old picture, is dropped); a TIFF, PNG or BMP is written again from the turned
// picture. Every write replaces the file only once the new content is complete.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/classes/safefile.h"
#include "platform/graphics/bitmap.h"

namespace zv {

// Writes the turn of QuarterTurns (+1 per clockwise quarter, -1 per counter-clockwise) back to
// FileName; Bitmap is the turned picture on display. Asks once per run before the first write
// (AskBeforeSaveRotated). HideMainWindow runs after the question, before the write (the closing
// window hides itself). True when the file was written; false when nothing was written: a
// read-only file or folder, a missing file, a type that is not written back, the question
// answered no, or a write that failed (the failure has been shown and the file is unchanged).
bool SaveRotatedImage(const TBitmap& Bitmap, const std::string& FileName, int32_t QuarterTurns,
                      const std::function<void()>& HideMainWindow = {});

// A turn that passed its checks and the user's question, ready to be written on any thread.
struct TRotatedWrite {
    std::string FileName;
    int32_t Quarters = 0;                   // 1..3 clockwise
    int32_t Format = 0;                     // the content's format (pxformatreg.h)
    std::shared_ptr<const TBitmap> Bitmap;  // the turned picture on display
};

// The checks and the question of SaveRotatedImage (GUI thread). A turn that cannot be kept (a type
// that is not written back, a read-only file or folder) is told to the user once per picture, with
// the reason. False when nothing is to be written; else Write holds the turn.
bool PrepareRotatedWrite(std::shared_ptr<const TBitmap> Bitmap, const std::string& FileName, int32_t QuarterTurns,
                         const std::function<void()>& HideMainWindow, TRotatedWrite& Write);
// Writes a prepared turn (any thread; a question it must ask goes to the GUI thread). True when the
// file was written; false when it was not, with Error the reason to show (empty: nothing to show).
bool WriteRotatedImage(const TRotatedWrite& Write, std::string& Error);
// The message for a turn that could not be written (GUI thread).
void ShowRotatedWriteFailure(const std::string& FileName, const std::string& Error);
// The message for a turn left unwritten because its file was changed, replaced or removed from
// outside after the turn (GUI thread), and its text.
void ShowTurnNotWrittenFileChanged(const std::string& FileName);
std::string TurnNotWrittenFileChangedText(const std::string& FileName);

// The message for a turned copy that a cut-off write left beside its photo and that could not go
// into it, and its text. Each copy is told once per run, the one a failed write already named
// included (any thread; the box shows on the GUI thread).
void ReportLeftoverTurns(const std::vector<TLeftoverCopy>& Kept);
std::string LeftoverTurnText(const TLeftoverCopy& Copy);

// Writes a prepared turn on a worker (GUI thread). whenDone runs on the GUI thread after the write,
// with whether the file was written; a failure has been shown by then. Until then the file counts
// as being written.
void StartRotatedWrite(TRotatedWrite Write, std::function<void(bool written)> whenDone);
// True while a turn of FileName is being written (any thread).
bool RotatedWriteRunning(const std::string& FileName);
// Waits until no turn of FileName is being written. On the GUI thread the wait keeps serving the
// workers' calls and runs the writes' whenDone; a worker waits quietly.
void WaitForRotatedWrite(const std::string& FileName);
// Waits for every turn being written (GUI thread; quitting).
void WaitForRotatedWrites();

// Tests hold a write on its worker: hook runs there before each write (nullptr: none).
void SetRotatedWriteHookForTesting(std::function<void()> hook);

// The message that tells that a turn is only shown, and why.
std::string TurnOnlyShownText(const std::string& FileName, const std::string& Why);

// Turns a JPEG file in place by 90, 180 or 270 degrees clockwise without re-encoding it. A picture
// whose size is not a whole number of coding blocks can only be turned by cutting its partial
// blocks at one edge: the user is asked first. False when the file was not turned: Error says why,
// and is empty when the user chose to keep the picture as it is.
bool RotateJpegLossless(int32_t Angle, const std::string& FileName, std::string& Error);

// Transforms a JPEG file in place by one lossless transformation code (jpegtrans.h); UprightExif
// also sets its EXIF orientation to 1 and removes the EXIF thumbnail, in the same write. Partial
// blocks and Error as for RotateJpegLossless.
bool TransformJpegFile(int32_t Code, bool UprightExif, const std::string& FileName, std::string& Error);
// The same for the file's bytes, already read: the turned picture is made from Stored and written
// to FileName.
bool TransformJpegFile(int32_t Code, bool UprightExif, const std::string& FileName, std::span<const uint8_t> Stored,
                       std::string& Error);

// The one transformation code that turns a picture stored with ExifOrientation (1..8; anything
// else counts as 1) upright and then by QuarterTurns clockwise quarters; 0 when nothing changes.
int32_t UprightTurnCode(int32_t ExifOrientation, int32_t QuarterTurns);

// Creates a new, empty, uniquely named file starting with Prefix in TempPath (made when missing)
// and returns its path in Name; Name is empty when that failed.
void MakeTempFileName(const std::string& Prefix, std::string& Name);

// Writes Bitmap as one LZW-compressed TIFF page with the document name "by ZalStudio".
void SaveBitmapAsTIFF(const std::string& FileName, const TBitmap& Bitmap);
// Writes Bitmap as an 8-bit RGB PNG, or RGBA for a 32-bit bitmap.
void SaveBitmapAsPNG(const std::string& FileName, const TBitmap& Bitmap);

// The question asked before the first write of a run.
extern const char* const kSaveRotatedQuestion;

}  // namespace zv
