#pragma once
// TPXIOThread: one load or save of a TPictorIO run on a thread of its own. The component starts one
// when its AsyncMode is set and it loads into a buffer it does not own (a view's, an image's or the
// caller's); the thread calls the same operation again with the same arguments, and there, on one of
// the component's own threads, the work is done. Progress, the finish event and the view's refresh
// reach the GUI thread through the dispatcher (platform/system/threads.h, Queue), so that no
// handler and no view is touched off the GUI thread.
//
// A thread is listed in the component's ThreadList from its creation to the end of its Execute;
// the component is not destroyed while one is listed (WaitForIOThreads).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/classes/streams.h"
#include "platform/system/threads.h"

namespace zv {

class TPictorIO;

// Which call a thread makes (the numbers are the call kinds of the component's loaders).
enum class TPXIOCallKind : int32_t {
    FileProcedure = 0,          // procedure (file name)
    StreamProcedure = 1,        // procedure (stream)
    FileFunction = 2,           // Integer function (file name); the result is dropped
    StreamFunction = 4,         // Integer function (stream); the result is dropped
    FileFormatProcedure = 5,    // procedure (file name, format id)
    StreamFormatProcedure = 6,  // procedure (stream, format id)
    MetafileProcedure = 9,      // procedure (file name, width, height, Boolean)
};

class TPXIOThread : public TThread {
public:
    using TFileProcedure = void (TPictorIO::*)(const std::string&);
    using TStreamProcedure = void (TPictorIO::*)(TStream&);
    using TFileFunction = int32_t (TPictorIO::*)(const std::string&);
    using TStreamFunction = int32_t (TPictorIO::*)(TStream&);
    using TFileFormatProcedure = void (TPictorIO::*)(const std::string&, int32_t);
    using TStreamFormatProcedure = void (TPictorIO::*)(TStream&, int32_t);
    using TMetafileProcedure = void (TPictorIO::*)(const std::string&, int32_t, int32_t, bool);

    // Each constructor lists the thread with IO (under IO's ThreadLock) and starts it; IO owns it
    // from then on. A stream must outlive the call: the caller learns of its end by the finish
    // event. A method that is virtual is dispatched on IO, so a descendant's replacement runs.
    static TPXIOThread& CreateFileProcedure(TPictorIO& IO, const std::string& FileName, TFileProcedure Method);
    static TPXIOThread& CreateStreamProcedure(TPictorIO& IO, TStream& Stream, TStreamProcedure Method);
    static TPXIOThread& CreateFileFunction(TPictorIO& IO, const std::string& FileName, TFileFunction Method);
    static TPXIOThread& CreateStreamFunction(TPictorIO& IO, TStream& Stream, TStreamFunction Method);
    static TPXIOThread& CreateFileFormatProcedure(TPictorIO& IO, const std::string& FileName, int32_t FileType,
                                                  TFileFormatProcedure Method);
    static TPXIOThread& CreateStreamFormatProcedure(TPictorIO& IO, TStream& Stream, int32_t FileType,
                                                    TStreamFormatProcedure Method);
    static TPXIOThread& CreateMetafileProcedure(TPictorIO& IO, const std::string& FileName, int32_t Width,
                                                int32_t Height, bool Flag, TMetafileProcedure Method);

    TPXIOCallKind Kind() const { return kind_; }
    // The thread's id, recorded when it starts running; a default id before that.
    std::thread::id ThreadId() const { return threadId_.load(); }

protected:
    void Execute() override;

private:
    TPXIOThread(TPictorIO& io, TPXIOCallKind kind, std::string fileName, std::function<void(TPictorIO&)> call)
        : io_(io), kind_(kind), fileName_(std::move(fileName)), call_(std::move(call)) {}
    // Lists the thread with io, which owns it from then on, and lets it run.
    static TPXIOThread& start(TPictorIO& io, TPXIOCallKind kind, std::string fileName,
                              std::function<void(TPictorIO&)> call);

    TPictorIO& io_;
    const TPXIOCallKind kind_;
    const std::string fileName_;  // the file of a file call, for the log
    // The stored method bound to its stored arguments.
    const std::function<void(TPictorIO&)> call_;
    std::atomic<std::thread::id> threadId_{};
};

}  // namespace zv
