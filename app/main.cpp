// The program: one running viewer per user. A second start hands its path to the running one and
// ends; the first start counts its start, opens the main window and runs the event loop.

#include <QApplication>

#include "platform/qt/guidispatcher.h"
#include "platform/system/cmdline.h"
#include "platform/system/singleinstance.h"
#include "viewer/mainfrm.h"
#include "viewer/uStatManager.h"

namespace zv {

namespace {

constexpr const char* kInstanceName = "TVisomaMainForm";

// The second start's whole work; it ends in every case without a message.
void HandOverCommandLine() {
    try {
        const std::vector<std::string> params = Params();
        if (params.empty()) return;
        TCopyDataHandOver record;
        record.dwData = kHandOverTag;
        record.Data = CommandLinePath(params);
        SendHandOver(kInstanceName, record);
    } catch (...) {
    }
}

int ProgramMain(int argc, char** argv) {
    SetCommandLine(argc, argv);
    // Claiming the name comes first: a second start must not set up anything of a viewer.
    TInstanceServer instance;
    if (!instance.Claim(kInstanceName)) {
        HandOverCommandLine();
        return 0;
    }
    StatManager = new TStatManager();  // kept to the end of the process
    StatManager->Init();
    StatManager->Count(901, 1);

    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("ZalVisoma"));
        InstallQtDispatcher();
        {
            TVisomaMainForm form;
            instance.Listen([&form](const TCopyDataHandOver& record) { form.HandOverReceived(record); });
            form.showMaximized();
            result = QApplication::exec();
            instance.Stop();
        }
        RemoveQtDispatcher();
    }
    StatManager->Finish();
    return result;
}

}  // namespace

}  // namespace zv

int main(int argc, char** argv) { return zv::ProgramMain(argc, argv); }
