#pragma once
// The metafile converter process (zalvisoma-metafile, platform/metafile/helper) as the metafile
// reader sees it. The program is found beside the executable, else where this build put it, and
// runs under the metafile limits of the decode (TDecodeLimits). An answer that is late, malformed
// or too long, and any end of the process during a request, are a failed conversion
// (EInvalidGraphic, saying how the process ended); that process is gone, and the next request
// starts another. A process that answered is kept for the next metafile.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/decodecontext.h"
#include "platform/metafile/helper/metafilewire.h"

namespace zv {

// The program of the converter process: the one set for tests, else zalvisoma-metafile in the
// program folder (ProgramFilePath); '' with the reason in Error when there is none that may be run.
std::string MetafileHelperProgram(std::string& Error);

// Tests start a stand-in program; an empty Program returns to the real converter. Processes kept
// from before are ended.
void SetMetafileHelperForTesting(const std::string& Program);

// The fuzz target answers in this process through Routine instead; null returns to the process.
void SetMetafileInProcessAnswer(TMetafileAnswerRoutine Routine);

// Asks the converter (the metafile's bytes, walked and found sound, go with the request). Returns
// the answer when it is Done; raises EInvalidGraphic (or EOutOfMemory) with the converter's reason
// when it could not convert, and EInvalidGraphic when the process could not be started or failed
// the request.
TMetafileReply AskMetafileConverter(TMetafileAsk Ask, const std::vector<uint8_t>& Bytes, bool Enhanced, int32_t Width,
                                    int32_t Height, const TDecodeLimits& Limits);

}  // namespace zv
