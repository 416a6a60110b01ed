/*
 * Turns the dialog's window messages into calls on the behaviour and carries the behaviour's
 * requests back to the controls. DialogProc finds the object through DWLP_USER and OnMessage picks
 * the handler, while overrides such as SetBarPos act on the window. WM_INITDIALOG has to come
 * first, because it stores the object and the handle on which the handlers depend. On WM_DESTROY
 * the message target is detached before the behaviour shuts down, and WM_NCDESTROY clears the
 * handle.
 */
#include "ui/win32/velquin_dlg.h"

#include <cwchar>
#include <string>

#include "reader/dlthread.h"
#include "ui/win32/about_dlg.h"
#include "ui/win32/centre_dialog.h"
#include "ui/win32/message_box.h"
#include "ui/win32/resource.h"
#include "ui/win32/wait_for_worker.h"

namespace {

constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_CENTER;

HINSTANCE ResourceModule() {
    return ::GetModuleHandleW(nullptr);
}

// The dialog's texts are ASCII.
std::wstring Wide(const std::string& text) {
    // Each char is widened by itself, without a code page, which is right for ASCII only.
    return std::wstring(text.begin(), text.end());
}

// Only a face, or nothing at all for the system's default font.
LOGFONTW FaceOnly(const char* face) {
    LOGFONTW logFont{};
    if (face != nullptr) {
        // The structure starts zeroed, so a copy of at most 31 characters still ends in a null; a
        // longer name is cut.
        std::wcsncpy(logFont.lfFaceName, Wide(face).c_str(), LF_FACESIZE - 1);
    }
    return logFont;
}

}  // namespace

CVelquinDlg::CVelquinDlg()
    : m_hIcon(::LoadIconW(ResourceModule(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

CVelquinDlg::~CVelquinDlg() {
    // A window that was closed has already cleared the handle. Otherwise DestroyWindow runs
    // DialogProc once more, here, while the members are still alive.
    if (m_hWnd != nullptr) {
        ::DestroyWindow(m_hWnd);
    }
}

INT_PTR CVelquinDlg::DoModal() {
    // Set before the call, since DialogBoxParamW returns only after the dialog has closed and End
    // reads the flag meanwhile.
    m_bModal = true;
    return ::DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_UPGRADE_DIALOG), nullptr,
                             &CVelquinDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

HWND CVelquinDlg::Create(HWND parent) {
    m_bModal = false;
    return ::CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_UPGRADE_DIALOG), parent,
                                &CVelquinDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

HWND CVelquinDlg::StartButton() const {
    return ::GetDlgItem(m_hWnd, IDC_START);
}

INT_PTR CALLBACK CVelquinDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CVelquinDlg*>(lParam)->m_hWnd = window;
    }
    // Messages before WM_INITDIALOG (the template's font) get the default handling.
    auto* dialog = reinterpret_cast<CVelquinDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr) {
        return FALSE;
    }
    const INT_PTR result = dialog->OnMessage(message, wParam, lParam);
    // WM_NCDESTROY is the last message a window gets, so the handlers keep a valid handle
    // throughout the destruction.
    if (message == WM_NCDESTROY) {
        dialog->m_hWnd = nullptr;
    }
    return result;
}

INT_PTR CVelquinDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_SYSCOMMAND:
            return OnSysCommand(static_cast<UINT>(wParam), lParam);
        case WM_PAINT:
            return OnPaint();
        // This message and WM_CTLCOLORSTATIC are among the few whose answer a dialog procedure
        // returns directly instead of through DWLP_MSGRESULT.
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam), HIWORD(wParam));
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<INT_PTR>(
                OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
        case WM_QUERYENDSESSION:
            // A refusal has to go through DWLP_MSGRESULT: a bare FALSE from the dialog procedure
            // would mean "not handled", and the default answer lets the session end.
            return SetMessageResult(m_shutdownBlock.OnQueryEndSession());
        case WM_ENDSESSION:
            m_shutdownBlock.OnEndSession(static_cast<BOOL>(wParam));
            return SetMessageResult(0);
        case WM_DESTROY:
            OnDestroy();
            return TRUE;
        case WM_DL_RESULT:
        case WM_DL_SET_RANGE:
        case WM_DL_PROGRESS:
            m_behaviour.OnWorkerMessage(message, wParam, lParam);
            return SetMessageResult(0);
        default:
            return FALSE;
    }
}

INT_PTR CVelquinDlg::SetMessageResult(LRESULT result) {
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// EndDialog only marks the modal loop to stop, and the window goes after the current handler has
// returned. DestroyWindow has handled WM_DESTROY by the time it returns.
void CVelquinDlg::End(int result) {
    if (m_bModal) {
        ::EndDialog(m_hWnd, result);
    } else {
        ::DestroyWindow(m_hWnd);
    }
}

// WM_SETFONT does not pass ownership: the control keeps using the handle, so `font` must outlive
// that use.
void CVelquinDlg::AssignFont(HWND control, CFont& font, const LOGFONTW& logFont) {
    font.Create(logFont);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.Handle()), TRUE);
}

void CVelquinDlg::CreateLabels() {
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        const LabelDescription& description = kLabels[i];
        CTbStatic& label = m_labels[i];
        const ScreenRect& rect = description.rect;
        // The table's rectangles are client pixels, so the labels do not scale with the dialog
        // font as the template's controls do.
        label.Create(L"", kLabelStyle, RECT{rect.left, rect.top, rect.right, rect.bottom}, m_hWnd,
                     description.controlId);
        // Each label has two fonts. This one holds at most a face and is what WM_GETFONT reports;
        // SetLabelFont makes the sized one that CtlColor selects for drawing.
        AssignFont(label.GetSafeHwnd(), m_labelFonts[i], FaceOnly(description.face));
        label.SetLabelFont(description.fontHeight, description.fontWidth, description.fontWeight);
        label.SetLabelColor(description.colour);
        ::SetWindowTextW(label.GetSafeHwnd(), Wide(LabelText(description)).c_str());
    }
}

CDLThread* CVelquinDlg::BeginWorker() {
    return CDLThread::Begin(&m_target);
}

BOOL CVelquinDlg::OnInitDialog() {
    m_progress = ::GetDlgItem(m_hWnd, IDC_PROGRESS);
    // The target must be attached before m_behaviour.OnInitDialog brings up the worker, which may
    // post from its own thread straight away.
    m_target.Attach(m_hWnd);
    m_shutdownBlock.Attach(m_hWnd);

    // The About entry, once; without its string the menu stays as it is.
    const HMENU systemMenu = ::GetSystemMenu(m_hWnd, FALSE);
    wchar_t aboutText[128] = {};
    // GetMenuState returns all ones for an id the menu lacks, so a second WM_INITDIALOG finds the
    // entry and adds nothing.
    if (systemMenu != nullptr && ::GetMenuState(systemMenu, IDM_ABOUTBOX, MF_BYCOMMAND) == ~0u &&
        ::LoadStringW(ResourceModule(), IDS_ABOUTBOX, aboutText, 128) > 0) {
        ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
    }

    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    ::SetWindowTextW(m_hWnd, Wide(DialogCaption()).c_str());

    // START in the button's font, semi-bold, with a character height of half the button.
    const HWND start = StartButton();
    LOGFONTW startFont{};
    const auto currentFont = reinterpret_cast<HFONT>(::SendMessageW(start, WM_GETFONT, 0, 0));
    ::GetObjectW(currentFont, sizeof startFont, &startFont);
    RECT startRect{};
    ::GetWindowRect(start, &startRect);
    startFont.lfWeight = 600;
    // A negative height means character height, not cell height: a button 32 pixels high gives
    // -16.
    startFont.lfHeight = -((startRect.bottom - startRect.top) / 2);
    AssignFont(start, m_fontStart, startFont);

    CreateLabels();

    m_behaviour.OnInitDialog();
    // As the framework does with a modal dialog: centred on the work area, the template
    // keeping its position 0,0.
    CentreDialog(m_hWnd);
    // The focus goes to START, the only tab stop.
    return TRUE;
}

BOOL CVelquinDlg::OnSysCommand(UINT id, LPARAM) {
    // The system uses the low four bits of a command itself, so IDM_ABOUTBOX | 0x3 must match too.
    // FALSE leaves the others, such as SC_CLOSE, to the default handling.
    if ((id & 0xFFF0) != IDM_ABOUTBOX) {
        return FALSE;
    }
    CAboutDlg about;
    about.DoModal(m_hWnd);
    return TRUE;
}

BOOL CVelquinDlg::OnPaint() {
    // Leaving before BeginPaint keeps the update region intact for the default painting.
    if (!::IsIconic(m_hWnd)) {
        return FALSE;
    }
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The added 1 rounds an odd gap up: a client 35 wide and an icon 32 wide give (35 - 32 + 1) /
    // 2 = 2.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
    return TRUE;
}

HICON CVelquinDlg::OnQueryDragIcon() {
    return m_hIcon;
}

BOOL CVelquinDlg::OnCommand(UINT id, UINT code) {
    switch (id) {
        case IDC_START:
            if (code == BN_CLICKED) {
                m_behaviour.OnBnClickedStart();
            }
            return TRUE;
        // Esc and the close box arrive as IDCANCEL, so they end the dialog here as well.
        case IDOK:
        case IDCANCEL:
            End(static_cast<int>(id));
            return TRUE;
        default:
            return FALSE;
    }
}

HBRUSH CVelquinDlg::OnCtlColorStatic(HDC dc, HWND control) {
    for (CTbStatic& label : m_labels) {
        // Without the null check, a null control would match a label whose own handle is null.
        if (control != nullptr && label.GetSafeHwnd() == control) {
            return label.CtlColor(dc, CTLCOLOR_STATIC);
        }
    }
    return nullptr;
}

void CVelquinDlg::OnDestroy() {
    // Reports the worker still sends are dropped from here on.
    m_target.Detach();
    m_fontStart.Delete();
    // During an update this lasts until the update has ended, because the behaviour waits here for
    // the worker.
    m_behaviour.OnDestroy();
}

BoxAnswer CVelquinDlg::ShowBox(const char* text, const char* caption, BoxButtons buttons) {
    const std::wstring wideCaption = caption != nullptr ? Wide(caption) : std::wstring();
    // A missing caption is passed on as null, not as an empty string, since the box then shows the
    // program's own name.
    const int answer = ShowMessageBox(m_hWnd, Wide(text).c_str(),
                                      caption != nullptr ? wideCaption.c_str() : nullptr,
                                      static_cast<UINT>(buttons));
    // Whatever is not IDOK counts as Cancel, so an update needs an explicit OK.
    return answer == IDOK ? BoxAnswer::kOk : BoxAnswer::kCancel;
}

void CVelquinDlg::SetVersionText(const std::string& text) {
    ::SetWindowTextW(VersionLabel().GetSafeHwnd(), Wide(text).c_str());
}

void CVelquinDlg::EnableStart(bool enable) {
    ::EnableWindow(StartButton(), enable ? TRUE : FALSE);
    // START had the focus, which a disabled window loses; the dialog keeps it, so that Esc
    // still closes it during the update.
    if (!enable && ::GetFocus() == nullptr) {
        ::SetFocus(m_hWnd);
    }
}

void CVelquinDlg::SetBarRange(WPARAM upper) {
    ::SendMessageW(m_progress, PBM_SETRANGE32, 0, static_cast<LPARAM>(upper));
}

// The control clamps the position to its range: with an upper bound of 200, a position of 500
// shows as 200.
void CVelquinDlg::SetBarPos(WPARAM position) {
    ::SendMessageW(m_progress, PBM_SETPOS, position, 0);
}

void CVelquinDlg::EndDialog() {
    End(IDCANCEL);
}

// A device library may send messages to the dialog from the worker's thread and wait for the
// answer. A plain wait here would leave both threads blocked on each other.
void CVelquinDlg::WaitForWorker(CDLThread& worker) {
    WaitForWorkerServingSentMessages(worker);
}
