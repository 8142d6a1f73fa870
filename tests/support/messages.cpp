// messages.cpp - the message catcher: standard error on Linux, message boxes on Windows.
#include "tests/support/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <set>
#endif

namespace testsupport {

#ifdef _WIN32

// Shared between the watcher thread and the test's thread: stop is atomic, and the mutex guards
// seen, answered and first_run_pages.
struct MessageCatcher::State {
    DWORD process_id = 0;
    std::atomic<bool> stop{false};
    std::thread watcher;
    mutable std::mutex mutex;
    std::vector<ShownMessage> seen;
    // A posted answer is handled later by the box's own thread, so a box can still exist on the
    // next pass; this set keeps it from being recorded twice.
    std::set<HWND> answered;  // boxes answered that may not have closed yet
    bool stopped = false;
    bool answer_first_run = true;
    int first_run_pages = 0;
};

namespace {

// The messages as lines, in the form the Linux build writes them.
std::string Lines(const std::vector<ShownMessage>& messages) {
    std::ostringstream out;
    for (const ShownMessage& m : messages) out << m.caption << ": " << m.text << "\n";
    return out.str();
}

struct BoxParts {
    std::string text;
    HICON icon = nullptr;
};

// Called for each child window. Only Static controls count: a visible icon control supplies the
// icon, and the first Static control with text supplies the text, so later labels do not overwrite
// it.
BOOL CALLBACK CollectPart(HWND child, LPARAM param) {
    BoxParts* parts = reinterpret_cast<BoxParts*>(param);
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") != 0) return TRUE;
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
        if (IsWindowVisible(child)) {
            parts->icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
        }
    } else {
        char text[1024] = {};
        if (GetWindowTextA(child, text, sizeof text) > 0 && parts->text.empty()) parts->text = text;
    }
    return TRUE;
}

// The icon a box of this process shows, told by the shared system icons' handles.
bool IconOf(HICON icon, platform::MessageIcon* kind) {
    if (!icon) {
        *kind = platform::MessageIcon::kNone;
        return true;
    }
    const struct {
        LPCSTR id;
        platform::MessageIcon kind;
    } icons[] = {{IDI_ERROR, platform::MessageIcon::kError},
                 {IDI_WARNING, platform::MessageIcon::kWarning},
                 {IDI_INFORMATION, platform::MessageIcon::kInformation}};
    for (const auto& i : icons) {
        // LoadIconA with a null instance returns the shared system icon, the same handle a box of
        // this process shows; an unmatched icon leaves the kind unknown.
        if (LoadIconA(nullptr, i.id) == icon) {
            *kind = i.kind;
            return true;
        }
    }
    return false;
}

constexpr int kFirstRunChoice = 1035;

// Runs for each top-level window on every pass and always returns TRUE, so the enumeration goes on
// past a box it answers.
BOOL CALLBACK AnswerBox(HWND window, LPARAM param) {
    MessageCatcher::State* state = reinterpret_cast<MessageCatcher::State*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != state->process_id || !IsWindowVisible(window)) return TRUE;
    char cls[16] = {};
    GetClassNameA(window, cls, sizeof cls);
    // "#32770" is the window class of dialogs, message boxes included; the checks below tell them
    // apart.
    if (lstrcmpA(cls, "#32770") != 0) return TRUE;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->answered.count(window)) return TRUE;
    }
    // The first-run page: recognised by its first set-up choice (headphones, id 1035).
    if (GetDlgItem(window, kFirstRunChoice) && GetDlgItem(window, IDOK)) {
        // With kLeave the page is not marked answered, so it is looked at again on every pass and
        // left open for the test.
        if (!state->answer_first_run) return TRUE;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->answered.insert(window);
            ++state->first_run_pages;
        }
        // Posting rather than sending keeps the watcher from waiting on the box's thread.
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return TRUE;
    }
    // A property sheet has OK and Cancel too, but it is not a message: its tests drive it.
    if (FindWindowExA(window, nullptr, "SysTabControl32", nullptr)) return TRUE;
    // A dialog of the message-box kind: a text and an OK button (id 1 or 2).
    if (!GetDlgItem(window, IDOK) && !GetDlgItem(window, IDCANCEL)) return TRUE;
    ShownMessage m;
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    m.caption = caption;
    BoxParts parts;
    EnumChildWindows(window, CollectPart, reinterpret_cast<LPARAM>(&parts));
    m.text = parts.text;
    m.has_icon = parts.icon != nullptr;
    // Icon handles are compared only for this process's boxes; another process's box has its kind
    // told only when it shows no icon.
    if (state->process_id == GetCurrentProcessId()) {
        m.icon_known = IconOf(parts.icon, &m.icon);
    } else if (!parts.icon) {
        m.icon_known = true;  // no icon at all is plain to see from anywhere
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->seen.push_back(m);
        state->answered.insert(window);
    }
    // Answers with OK when the box has one, otherwise with Cancel.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgItem(window, IDOK) ? IDOK : IDCANCEL, 0), 0);
    return TRUE;
}

}  // namespace

MessageCatcher::MessageCatcher(uint32_t process_id, FirstRunPage first_run_page)
    : state_(new State) {
    // Zero means this process.
    state_->process_id = process_id ? process_id : GetCurrentProcessId();
    state_->answer_first_run = first_run_page == FirstRunPage::kAnswer;
    // The thread keeps a raw pointer to the state; it stays valid because the destructor stops and
    // joins the thread before deleting the state.
    state_->watcher = std::thread([s = state_] {
        while (!s->stop.load()) {
            EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(s));
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                // Handles of closed boxes are dropped, so a new window that reuses a handle is not
                // taken as already answered.
                for (auto it = s->answered.begin(); it != s->answered.end();) {
                    it = IsWindow(*it) ? std::next(it) : s->answered.erase(it);
                }
            }
            // The windows are polled every 20 ms until Stop is called.
            Sleep(20);
        }
    });
}

std::string MessageCatcher::Stop() {
    // Only the first call stops and joins the thread; later calls just rebuild the lines from what
    // was seen.
    if (!state_->stopped) {
        state_->stopped = true;
        state_->stop = true;
        state_->watcher.join();
    }
    return Lines(Messages());
}

#else  // Linux: the messages are lines on standard error

struct MessageCatcher::State {
    bool stopped = false;
    std::string text;
    mutable std::mutex mutex;
    std::vector<ShownMessage> seen;
};

// Both arguments are ignored on Linux; standard error is captured from here until Stop.
MessageCatcher::MessageCatcher(uint32_t /*process_id*/, FirstRunPage /*first_run_page*/)
    : state_(new State) {
    testing::internal::CaptureStderr();
}

std::string MessageCatcher::Stop() {
    if (!state_->stopped) {
        state_->stopped = true;
        state_->text = testing::internal::GetCapturedStderr();
        std::istringstream lines(state_->text);
        std::string line;
        std::lock_guard<std::mutex> lock(state_->mutex);
        while (std::getline(lines, line)) {
            // The split is at the first ": ", so "Error: bad: x" gives caption "Error" and text
            // "bad: x"; a line with no ": " gets an empty caption.
            const size_t colon = line.find(": ");
            ShownMessage m;
            if (colon != std::string::npos) {
                m.caption = line.substr(0, colon);
                m.text = line.substr(colon + 2);
            } else {
                m.text = line;
            }
            state_->seen.push_back(m);
        }
    }
    // Returns the captured text exactly as written, not lines rebuilt from the parsed messages.
    return state_->text;
}

#endif

// Stop runs first so the watcher is joined, or the capture ended, before the state is deleted.
MessageCatcher::~MessageCatcher() {
    Stop();
    delete state_;
}

std::vector<ShownMessage> MessageCatcher::Messages() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->seen;
}

// Linux has no first-run page to answer, so the count there stays 0.
int MessageCatcher::FirstRunPagesAnswered() const {
#ifdef _WIN32
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->first_run_pages;
#else
    return 0;
#endif
}

}  // namespace testsupport
