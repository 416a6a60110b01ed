#pragma once

// Tests of the dialog's behaviour: a view that records the verbs called on it, in order, keeps
// what a window would show, and answers its boxes from a list; a session-end block that counts.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/session_end_block.h"
#include "reader/dlthread.h"
#include "ui/dialog_description.h"
#include "ui/dialog_view.h"
#include "ui/velquin_dlg_behaviour.h"

struct RecordedBox {
    std::string text;
    std::string caption;  // "(application)" where the box bears the application's name
    BoxButtons buttons;
    // What the dialog looked like while the box was open.
    bool startEnabled;
    WPARAM barPosition;
    std::size_t queuedForWorker;
};

class RecordingDialogView : public IDialogView {
  public:
    // Read while a box is open; set by the test.
    const CVelquinDlgBehaviour* behaviour = nullptr;
    // Makes the worker; by default one whose thread never runs, so the test reads what is
    // posted to it.
    std::function<CDLThread*()> makeWorker = [] { return new CDLThread; };

    // Every verb, as "Verb(argument)".
    std::vector<std::string> calls;
    std::vector<RecordedBox> boxes;
    // The answers to the boxes, in order; OK once they are used up.
    std::vector<BoxAnswer> answers;
    // Runs while a box is open, as a box's own message loop would run what arrives meanwhile.
    std::function<void()> whileBoxOpen;

    std::string versionText = InitialVersionText();
    bool startEnabled = true;
    WPARAM barRange = 100;
    WPARAM barPosition = 0;
    int workersBegun = 0;

    BoxAnswer ShowBox(const char* text, const char* caption, BoxButtons buttons) override {
        calls.push_back("ShowBox(" + std::string(text) + ")");
        CDLThread* worker = behaviour != nullptr ? behaviour->Worker() : nullptr;
        boxes.push_back({text, caption != nullptr ? caption : "(application)", buttons,
                         startEnabled, barPosition,
                         worker != nullptr ? worker->Queue().Size() : 0});
        if (whileBoxOpen) {
            whileBoxOpen();
        }
        if (answers.empty()) {
            return BoxAnswer::kOk;
        }
        const BoxAnswer answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void SetVersionText(const std::string& text) override {
        calls.push_back("SetVersionText(" + text + ")");
        versionText = text;
    }
    void EnableStart(bool enable) override {
        calls.push_back(enable ? "EnableStart(true)" : "EnableStart(false)");
        startEnabled = enable;
    }
    void SetBarRange(WPARAM upper) override {
        calls.push_back("SetBarRange(" + std::to_string(upper) + ")");
        barRange = upper;
    }
    void SetBarPos(WPARAM position) override {
        calls.push_back("SetBarPos(" + std::to_string(position) + ")");
        barPosition = position;
    }
    void EndDialog() override { calls.push_back("EndDialog()"); }
    void WaitForWorker(CDLThread& worker) override { worker.WaitForEnd(); }
    CDLThread* BeginWorker() override {
        calls.push_back("BeginWorker()");
        ++workersBegun;
        return makeWorker();
    }
};

class CountingSessionEndBlock : public ISessionEndBlock {
  public:
    int acquired = 0;
    int released = 0;
    bool Held() const { return acquired > released; }

    void Acquire() override { ++acquired; }
    void Release() override { ++released; }
};
