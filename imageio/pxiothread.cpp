/*
 * Runs a TPictorIO operation on a worker thread, for calls whose caller does not wait for the
 * result. The Create functions differ in the member signature they bind: each packs its arguments
 * into a closure, and start lists the new thread with the component before letting it run. Execute
 * then calls the closure and takes the thread off the list again. ThreadList and the count of
 * listed threads belong to the component and are updated here under its ThreadLock.
 */
#include "imageio/pxiothread.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "imageio/pictorio.h"
#include "platform/system/faultlog.h"

namespace zv {

TPXIOThread& TPXIOThread::start(TPictorIO& io, TPXIOCallKind kind, std::string fileName,
                                std::function<void(TPictorIO&)> call) {
    auto* t = new TPXIOThread(io, kind, std::move(fileName), std::move(call));
    // Listed before Start: a short call could otherwise reach the end of Execute, find nothing to
    // erase, and be listed afterwards for good.
    io.adoptThread(std::unique_ptr<TPXIOThread>(t));
    t->Start();
    return *t;
}

TPXIOThread& TPXIOThread::CreateFileProcedure(TPictorIO& IO, const std::string& FileName, TFileProcedure Method) {
    // The capture copies FileName, so the closure stays valid after the caller's string is gone;
    // the stream forms capture the stream by reference instead.
    return start(IO, TPXIOCallKind::FileProcedure, FileName, [=](TPictorIO& io) { (io.*Method)(FileName); });
}

TPXIOThread& TPXIOThread::CreateStreamProcedure(TPictorIO& IO, TStream& Stream, TStreamProcedure Method) {
    return start(IO, TPXIOCallKind::StreamProcedure, {}, [&Stream, Method](TPictorIO& io) { (io.*Method)(Stream); });
}

// The result of a function is dropped: its caller has returned long since.
TPXIOThread& TPXIOThread::CreateFileFunction(TPictorIO& IO, const std::string& FileName, TFileFunction Method) {
    return start(IO, TPXIOCallKind::FileFunction, FileName, [=](TPictorIO& io) { (void)(io.*Method)(FileName); });
}

TPXIOThread& TPXIOThread::CreateStreamFunction(TPictorIO& IO, TStream& Stream, TStreamFunction Method) {
    return start(IO, TPXIOCallKind::StreamFunction, {},
                 [&Stream, Method](TPictorIO& io) { (void)(io.*Method)(Stream); });
}

TPXIOThread& TPXIOThread::CreateFileFormatProcedure(TPictorIO& IO, const std::string& FileName, int32_t FileType,
                                                    TFileFormatProcedure Method) {
    return start(IO, TPXIOCallKind::FileFormatProcedure, FileName,
                 [=](TPictorIO& io) { (io.*Method)(FileName, FileType); });
}

TPXIOThread& TPXIOThread::CreateStreamFormatProcedure(TPictorIO& IO, TStream& Stream, int32_t FileType,
                                                      TStreamFormatProcedure Method) {
    return start(IO, TPXIOCallKind::StreamFormatProcedure, {},
                 [&Stream, FileType, Method](TPictorIO& io) { (io.*Method)(Stream, FileType); });
}

TPXIOThread& TPXIOThread::CreateMetafileProcedure(TPictorIO& IO, const std::string& FileName, int32_t Width,
                                                  int32_t Height, bool Flag, TMetafileProcedure Method) {
    return start(IO, TPXIOCallKind::MetafileProcedure, FileName,
                 [=](TPictorIO& io) { (io.*Method)(FileName, Width, Height, Flag); });
}

void TPXIOThread::Execute() {
    {
        std::lock_guard<TCriticalSection> lock(io_.ThreadLock);
        threadId_ = std::this_thread::get_id();
    }
    try {
        call_(io_);
    } catch (...) {
        // A worker has no caller to raise to: the failure shows as Aborting, and in the log.
        LogCurrentException("Exception in TPXIOThread.Execute", fileName_);
        io_.Aborting = true;
    }
    // The last step that touches the component: once the thread has left the list, the component
    // may go.
    std::lock_guard<TCriticalSection> lock(io_.ThreadLock);
    auto& threads = io_.ThreadList;
    // The list holds plain pointers, so erasing one does not delete the object that is still
    // running here.
    threads.erase(std::remove(threads.begin(), threads.end(), this), threads.end());
    // Stored after the erase with release order, so a reader that acquires the new count also sees
    // the work done before it.
    io_.listedThreads_.store(static_cast<int32_t>(threads.size()), std::memory_order_release);
}

}  // namespace zv
