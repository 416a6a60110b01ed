#include "reader/dlthread.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/termination_hold.h"
#include "platform/trace.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_update.h"
#include "reader/saved_update_record.h"

namespace {

// Open, then Close: is a reader there now? Without a device object there is none to find.
bool ReaderPresent() {
    if (g_pReaderDevice == nullptr) {
        return false;
    }
    const int opened = g_pReaderDevice->Open();
    g_pReaderDevice->Close();
    return opened != 0;
}

// What a poll that read the reader's version saw, for the polls' summary.
std::string ReaderFound(std::uint16_t version) {
    char text[48];
    if (version == 0) {
        return "reader 0000 in ROM code";
    }
    if (version == kUnreadableVersion) {
        return "reader ffff (its version unreadable)";
    }
    std::snprintf(text, sizeof text, "reader %04x in flash code", version);
    return text;
}

// A poll that left the reader alone.
constexpr char kLeftAlone[] = "reader left alone: another process updates a reader";

// The update does not start, for this reason: the trace and standard error say why, since
// the person at the dialog sees only the Fail box.
void RefuseUpdate(const std::string& reason) {
    VQ_TRACE("%s: this update does not start.\n", reason.c_str());
    std::fprintf(stderr, "%s: %s: this update does not start\n",
                 platform::ApplicationName().c_str(), reason.c_str());
}

// A request to end the process came during the update, and carrying it out skips the result
// box: standard error tells the person how the update ended before the process does. The
// line goes the trace's way, so a standard error that does not drain cannot keep the process.
void ReportResultBeforeTheEnd(int result) {
    platform::WriteStandardErrorLine(platform::ApplicationName() + ": the update ended: " +
                                     (result != 0 ? "Update Success!" : "Fail") +
                                     "; a request to end the process came during it, so the "
                                     "process ends now\n");
}

// The update left another reader alone and failed: the trace and standard error say so.
void ReportAnotherReader() {
    VQ_TRACE(
        "another reader was found during the update: it was left alone, and the update "
        "failed; leave one reader attached.\n");
    std::fprintf(stderr,
                 "%s: another reader was found during the update: it was left alone, and the "
                 "update failed; leave one reader attached\n",
                 platform::ApplicationName().c_str());
}

}  // namespace

CDLThread::~CDLThread() {
    WaitForEnd();
}

CDLThread* CDLThread::Begin(IMessageTarget* dialog) {
    auto* thread = new CDLThread;
    thread->m_pDlg = dialog;
    thread->CreateThread();
    return thread;
}

bool CDLThread::CreateThread() {
    if (m_thread.joinable()) {
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CDLThread::PostThreadMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    m_queue.Post(message, wParam, lParam);
}

void CDLThread::WaitForEnd() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

bool CDLThread::InitInstance() {
    PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
    return true;
}

int CDLThread::ExitInstance() {
    m_pollTrace.Flush();
    ReleaseReaderDevice();
    return 0;
}

int CDLThread::Run() {
    if (InitInstance()) {
        platform::ThreadMessage message;
        while (m_queue.Get(message)) {
            DispatchThreadMessage(message);
        }
    }
    return ExitInstance();
}

bool CDLThread::PumpMessage() {
    auto message = m_queue.TryGet();
    if (!message || message->message == WM_QUIT) {
        return false;
    }
    DispatchThreadMessage(*message);
    return true;
}

void CDLThread::DispatchThreadMessage(const platform::ThreadMessage& message) {
    switch (message.message) {
        case WM_DL_START_UPDATE:
            OnStartUpdate(message.wParam, message.lParam);
            break;
        case WM_DL_WAIT_DEVICE:
            OnWaitDevice(message.wParam, message.lParam);
            break;
        case WM_DL_WATCH_DEVICE:
            OnWatchDevice(message.wParam, message.lParam);
            break;
        default:
            break;
    }
}

void CDLThread::PostResult(WPARAM wParam, LPARAM lParam) {
    if (m_pDlg != nullptr) {
        m_pDlg->PostMessage(WM_DL_RESULT, wParam, lParam);
    }
}

void CDLThread::PacePoll() {
    platform::Clock& clock = platform::CurrentClock();
    if (m_lastPollStart) {
        const std::chrono::microseconds due = *m_lastPollStart + kPollInterval;
        if (const std::chrono::microseconds now = clock.Now(); now < due) {
            clock.Sleep(due - now);
        }
    }
    m_lastPollStart = clock.Now();
}

bool CDLThread::BeginPoll() {
    PacePoll();
    m_pollTrace.Begin();
    // A lock that cannot be made protects nothing here: the poll goes on without it (only an
    // update needs it).
    return m_updateLock.TryLock(platform::UpdateLock::Mode::kShared) !=
           platform::UpdateLock::Result::kUpdateRunning;
}

bool CDLThread::TakeUpdateLock() {
    using Result = platform::UpdateLock::Result;
    Result result = m_updateLock.TryLock(platform::UpdateLock::Mode::kExclusive);
    // Other processes' polls hold it only for a moment; an odd wait keeps the tries from
    // falling into step with their 100 ms rhythm.
    for (int tries = 1; result == Result::kPollsRunning && tries < kUpdateLockTries; ++tries) {
        platform::SleepMs(kUpdateLockRetryWaitMs);
        result = m_updateLock.TryLock(platform::UpdateLock::Mode::kExclusive);
    }
    switch (result) {
        case Result::kTaken:
            return true;
        case Result::kUnavailable:
            // Without the lock nothing keeps a second update off the reader.
            RefuseUpdate("no machine-wide update lock (" + m_updateLock.Problem() + ")");
            return false;
        case Result::kUpdateRunning:
            RefuseUpdate(m_updateLock.Holder() > 0
                             ? "another process (PID " + std::to_string(m_updateLock.Holder()) +
                                   ") is updating a reader"
                             : std::string("another process is updating a reader"));
            return false;
        case Result::kPollsRunning:
            RefuseUpdate("other processes kept polling the reader");
            return false;
    }
    return false;
}

void CDLThread::OnWaitDevice(WPARAM, LPARAM) {
    const bool polled = BeginPoll();
    const bool present = polled && ReaderPresent();
    const std::uint16_t version = present ? g_pReaderDevice->ReadFirmwareVersion() : 0;
    m_updateLock.Unlock();
    if (present) {
        m_readerFound = ReaderFound(version);
    }
    m_pollTrace.End(!polled ? kLeftAlone : present ? m_readerFound : "no reader");
    if (!present) {
        PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
        return;
    }
    PostResult(2, version);
}

void CDLThread::OnWatchDevice(WPARAM, LPARAM) {
    const bool polled = BeginPoll();
    const bool present = polled && ReaderPresent();
    m_updateLock.Unlock();
    m_pollTrace.End(!polled ? kLeftAlone : present ? m_readerFound : "no reader");
    if (!present) {
        PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
        return;
    }
    if (!m_bUpdating.load()) {
        PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    }
    // Updating: the watch stops here and the pending start request runs next.
}

void CDLThread::OnStartUpdate(WPARAM, LPARAM) {
    m_pollTrace.Flush();
    VQ_TRACE("Update FW \n");
    VQ_TRACE("Update Reader FW file: data length: %#x\n", g_nImageLength);

    int result = 0;
    bool holding = false;
    std::optional<SavedUpdateRecord> record;
    ReaderUpdate update;
    if (g_pImageData == nullptr || g_pReaderDevice == nullptr) {
        result = 0;
    } else if (!TakeUpdateLock()) {
        result = 0;  // the reader is not touched
    } else if (g_pReaderDevice->CountReaders() > 1) {
        // Which of them is meant cannot be told, and a reset or an erase of the wrong one
        // would take its firmware away.
        RefuseUpdate("more than one reader is attached; leave one reader attached");
    } else {
        // The update really runs from here: until it has ended, a request to end the
        // process waits (and no sooner, so that nothing holds it while the update waits).
        platform::HoldTermination();
        holding = true;
        record.emplace("velquin");
        update = UpdateReader();
        switch (update.end) {
            case ReaderUpdateEnd::kUpdated:
                result = 1;
                break;
            case ReaderUpdateEnd::kOpenFailed:
                VQ_TRACE("open devcie fail BusType:%x", 0);
                break;
            case ReaderUpdateEnd::kRomCodeFailed:
                VQ_TRACE("reset to 0105 fail.\n");
                break;
            case ReaderUpdateEnd::kFlashFailed:
                VQ_TRACE("Flash_Update function fail.\n");
                break;
        }
        if (update.anotherReader) {
            result = 0;
            ReportAnotherReader();
        }
    }
    if (g_pReaderDevice != nullptr) {
        g_pReaderDevice->Close();
    }
    // The record ends with the reader closed; saving it changes nothing of the result.
    if (record) {
        record->End(update);
    }
    m_updateLock.Unlock();
    // A request that came meanwhile stays pending for whoever handles the result.
    if (holding && platform::ReleaseTermination()) {
        ReportResultBeforeTheEnd(result);
    }
    PostResult(static_cast<WPARAM>(result), 0);
}
