// The program: one running viewer per user. A second start hands its path to the running one and
// ends (with status 1 when the path will not be shown), or becomes the viewer itself when the running
// one was closing; the first start counts its start, opens the main window and runs the event loop.

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "decor/labelText.h"
#include "platform/classes/allocgate.h"
#include "platform/graphics/textout.h"
#include "platform/qt/bitmaptext.h"
#include "platform/qt/clipboard.h"
#include "platform/qt/buswarmup.h"
#include "platform/qt/fontwarmup.h"
#include "platform/qt/screenguess.h"
#include "formats/GraphicKitFormats.h"
#include "platform/qt/qtguard.h"
#include "platform/qt/svgraster.h"
#include "platform/qt/guidispatcher.h"
#include "platform/qt/qtdialogs.h"
#include "platform/system/cmdline.h"
#include "platform/system/dialogs.h"
#include "platform/system/launchtrace.h"
#include "platform/system/sessionbus.h"
#include "platform/system/singleinstance.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/RawBridge.h"
#include "viewer/globalUnit.h"
#include "viewer/launchDecode.h"
#include "viewer/toolbarArt.h"
#include "viewer/mainfrm.h"
#include "platform/system/uStatManager.h"
#include "platform/system/workpool.h"

namespace zv {

namespace {

constexpr const char* kInstanceName = "TVisomaMainForm";

// SIGTERM (a session ending) and SIGINT close the window as the user would, so that a pending
// rotation is saved and the single-instance socket is removed. The handler only writes a byte.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t w = ::write(signalPipe[1], &b, 1);
}

void closeOnQuitSignals(QWidget& window) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char b[16];
        while (::read(signalPipe[0], b, sizeof b) > 0) {
        }
        // A form shown modally (the start-up reminder, say) is cancelled first: it would keep the
        // program alive after its window closed.
        for (int i = 0; i < 8; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            if (QApplication::activeModalWidget() == modal) break;
        }
        window.close();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// A second start that could not hand its picture over says so: on stderr always, and in a box
// when there is a screen to show one on (a start from a file manager has no terminal).
void ReportLostHandOver(int argc, char** argv, const std::string& path, const std::string& why) {
    const std::string text = "无法把图片交给正在运行的翠屿观图，图片没有打开：\n" + path + why;
    std::fprintf(stderr, "%s\n", text.c_str());
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless =
        platform && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0);
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (headless || !((x && *x) || (wayland && *wayland))) return;
    QApplication app(argc, argv);
    InstallQtDialogs();
    MessageDlg(text, TMsgDlgType::mtError, mbOK);
    SetDialogService(nullptr);
}

// How long a start turned away by a closing viewer waits for it to be gone.
constexpr int kClosingWaitMs = 10000;

enum class TSecondStart {
    Done,    // nothing to hand over, or the running window will show the picture
    Lost,    // the picture will not be shown (the user has been told)
    Viewer,  // the running viewer went away: this start holds the name and is the viewer
};

// Takes the name once its holder lets go, for at most ms.
bool ClaimWhenFree(TInstanceServer& instance, int ms) {
    for (int waited = 0;; waited += 50) {
        if (instance.Claim(kInstanceName)) return true;
        if (waited >= ms) return false;
        ::usleep(50 * 1000);
    }
}

// The second start's whole work.
TSecondStart HandOverCommandLine(int argc, char** argv, TInstanceServer& instance) {
    std::string path;
    std::string why;
    try {
        const std::vector<std::string> params = Params();
        if (params.empty()) return TSecondStart::Done;
        TCopyDataHandOver record;
        record.dwData = kHandOverTag;
        record.Data = CommandLinePath(params);
        path = record.Data;
        switch (SendHandOver(kInstanceName, record)) {
            case THandOverAnswer::Taken:
                return TSecondStart::Done;
            case THandOverAnswer::Refused:
                // The running window is closing: once it has gone, this start opens the picture.
                if (ClaimWhenFree(instance, kClosingWaitMs)) return TSecondStart::Viewer;
                why = "\n正在运行的翠屿观图正在关闭。";
                break;
            case THandOverAnswer::NoAnswer:
                // It may have ended meanwhile.
                if (instance.Claim(kInstanceName)) return TSecondStart::Viewer;
                break;
        }
    } catch (...) {
        WarnCurrentException("HandOverCommandLine");
    }
    ReportLostHandOver(argc, argv, path, why);
    return TSecondStart::Lost;
}

int ProgramMain(int argc, char** argv) {
    LaunchMark("main");
    // Before any thread: the environment is changed here or not at all.
    SettleSessionBusAddress();
    KeepFreedHeapMemory();
    SetCommandLine(argc, argv);
    // Claiming the name comes first: a second start must not set up anything of a viewer.
    TInstanceServer instance;
    if (!instance.Claim(kInstanceName)) {
        const TSecondStart handedOver = HandOverCommandLine(argc, argv, instance);
        if (handedOver != TSecondStart::Viewer) return handedOver == TSecondStart::Done ? 0 : 1;
    }
    LaunchMark("instance");
    // The first paint shows no text: the font configuration is loaded ahead once it is done (see
    // below), so that the first menu or text finds it ready.
    std::optional<TFontConfigWarmUp> fonts;
    // The work pool's threads start now, so that the toolbar's pictures, the first picture's fit
    // and the back buffer's pages are shared out as soon as they are asked for.
    WorkPoolSize();
    StatManager = new TStatManager();  // kept to the end of the process
    StatManager->Init();
    StatManager->Count(901, 1);
    // The picture classes register their extensions before any window loads a frame picture.
    StartGraphicKit();
    LaunchMark("graphickit");
    // The picture on the command line needs only the screen's size to be decoded: it is read on a
    // thread of its own while Qt starts and the window is built.
    if (ParamCount() > 0) StartLaunchDecode(CommandLinePath(Params()), GuessScreenSize);

    int result = 0;
    {
        QApplication app(argc, argv);
        LaunchMark("qapplication");
        const TSessionBusWarmUp sessionBus;
        // The screen the window opens on, which the JPEG road reduces for (the window sets it again).
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize size = screen->geometry().size() * screen->devicePixelRatio();
            SetScreenSize(size.width(), size.height());
            // The toolbar's pictures are painted meanwhile too, instead of while the window is built.
            PaintToolbarArtAhead(screen->devicePixelRatio());
        }
        LaunchScreenKnown();
        QApplication::setApplicationName(QStringLiteral("ZalVisoma"));
        InstallQtDispatcher();
        InstallQtDialogs();
        InstallQtBitmapText();
        SetLabelInputQuery(QtInputQuery);
        InstallSvgRasterizer();
        InstallQtClipboard();
        // The viewer's shared state lives as long as its window; its workers decode through the
        // decode pipeline and show through the window.
        TViewerState state;
        InstallViewerState(&state);
        InstallPreloadServices();
        // A folder of RAW files is stepped through with one decoder process per loading thread.
        KeepRawDecoderWarm(true);
        LaunchMark("services");
        {
            TVisomaMainForm form(nullptr, true);
            LaunchMark("form");
            instance.Listen([&form](const TCopyDataHandOver& record) { form.HandOverReceived(record); },
                            [&form] { return form.TakesHandOver(); });
            closeOnQuitSignals(form);
            form.AfterFirstPaint([&fonts] { fonts.emplace(); });
            form.showMaximized();
            LaunchMark("shown");
            form.PrepareFirstPaint();
            result = QApplication::exec();
            instance.Stop();
        }
        DropLaunchDecode();
        KeepRawDecoderWarm(false);
        SetViewerServices(nullptr);
        state.SetDisplay(nullptr);
        SetDialogService(nullptr);
        SetLabelInputQuery(nullptr);
        SetTextRenderer(nullptr);
        RemoveQtDispatcher();
    }
    StopGraphicKit();
    StatManager->Finish();
    return result;
}

}  // namespace

}  // namespace zv

// In a build with the leak checker: the desktop libraries that Qt loads (D-Bus, fontconfig) keep
// caches to the end of the process by design. Without the checker nothing calls this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1\nleak:libfontconfig\n";
}

int main(int argc, char** argv) {
    return zv::ProgramMain(argc, argv);
}
