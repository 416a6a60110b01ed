// What the messages between the dialog and the worker cost: the worker's queue alone, a
// request and its answer across two threads, and progress reports carried to the dialog.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProgressBar>
#include <cstdlib>
#include <thread>

#include "platform/thread_message_queue.h"
#include "reader/messages.h"
#include "ui/qt/velquin_dlg.h"

namespace {

void BM_QueuePostThenGet(benchmark::State& state) {
    platform::ThreadMessageQueue queue;
    platform::ThreadMessage message;
    for (auto _ : state) {
        queue.Post(WM_DL_WAIT_DEVICE, 0, 0);
        queue.Get(message);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_QueuePostThenGet);

// One message to another thread and one back: the hand-over time of a request.
void BM_QueueRoundTripAcrossThreads(benchmark::State& state) {
    platform::ThreadMessageQueue toWorker;
    platform::ThreadMessageQueue toDialog;
    std::thread worker([&] {
        platform::ThreadMessage message;
        while (toWorker.Get(message)) {
            toDialog.Post(WM_DL_RESULT, 2, 0x1148);
        }
    });
    platform::ThreadMessage answer;
    for (auto _ : state) {
        toWorker.Post(WM_DL_WAIT_DEVICE, 0, 0);
        toDialog.Get(answer);
    }
    toWorker.Post(WM_QUIT, 0, 0);
    worker.join();
}
BENCHMARK(BM_QueueRoundTripAcrossThreads)->UseRealTime();

class StillDialog : public CVelquinDlg {
  protected:
    CDLThread* BeginWorker() override { return nullptr; }
};

// A whole update's worth of progress reports (20 … 100) posted from another thread and
// handled by the dialog, bar included.
void BM_DialogHandlesProgressReports(benchmark::State& state) {
    StillDialog dialog;
    dialog.OnInitDialog();
    dialog.show();
    QApplication::processEvents();
    for (auto _ : state) {
        std::thread poster([&dialog] {
            for (WPARAM position = 20; position <= 100; ++position) {
                dialog.PostMessage(WM_DL_PROGRESS, position, 0);
            }
        });
        poster.join();
        QApplication::processEvents();
        benchmark::DoNotOptimize(dialog.Progress()->value());
    }
    state.SetItemsProcessed(state.iterations() * 81);
}
BENCHMARK(BM_DialogHandlesProgressReports)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
