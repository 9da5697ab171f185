#pragma once
// The converter process's side of the metafile reader: libwmf and libemf2svg on the bytes of one
// metafile, answering the requests of metafilewire.h. This is the only code of the program that
// calls either library; it runs in the helper program zalvisoma-metafile, which the metafile
// reader starts with memory and processor limits, so that a fault inside a library ends the helper
// and not the viewer.

#include <cstdint>
#include <vector>

#include "platform/metafile/helper/metafilewire.h"

namespace zv {

// Answers one request on the metafile's bytes (Request.FileBytes long at File), which the reader
// has walked and found sound: the SVG document or the drawn size, else the reason there is none.
// Never raises.
TMetafileReply MetafileAnswerRequest(const TMetafileRequest& Request, const uint8_t* File);

// Called with each request's metafile before it is answered; true when it answered the request
// itself (the test build's stand-in for a faulting library).
using TMetafileServeHook = bool (*)(int Fd, const std::vector<uint8_t>& File);

// The helper's loop: reads requests from the socket Fd and writes the answers back, until the
// other side closes it. 0 then; 1 when a request or the socket broke.
int MetafileServe(int Fd, TMetafileServeHook Hook = nullptr);

}  // namespace zv
