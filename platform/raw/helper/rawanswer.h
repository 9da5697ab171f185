#pragma once
// The RAW decoder process's side: LibRaw on the bytes of one RAW file, answering the requests of
// platform/raw/rawwire.h. This is the only code of the program that calls LibRaw; it runs in the
// helper program zalvisoma-raw, which the RAW library starts per file with memory and processor
// limits, so that a fault inside LibRaw ends the helper and not the viewer.

#include <cstddef>
#include <cstdint>

#include "platform/raw/rawwire.h"

namespace zv {

// Answers one request on the file's bytes through the sink: progress frames, then one answer
// (Result -1 with a message when the file cannot serve the request). True when the answer went out
// whole; false when it was cut short (the sink refused it, or memory ran out). Never raises.
bool RawAnswerRequest(const TRawRequest& Request, const uint8_t* File, size_t FileBytes, TRawAnswerSink& Sink);

// The helper's loop: reads requests (each with its memory file) from the socket fd and writes the
// answers back, until the other side closes it. 0 then; 1 when a request or the socket broke.
int RawServe(int Fd);

}  // namespace zv
