// messages.h - catching the messages the code under test shows.
//
// On Linux a message is one line on standard error ("caption: text"). On Windows it is a
// message box that waits for a click: a watcher thread finds every box of the process, notes
// its caption, text and icon, and answers it, so an unattended run never hangs on one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

struct ShownMessage {
    std::string caption;
    std::string text;
    platform::MessageIcon icon = platform::MessageIcon::kNone;
    bool icon_known = false;  // false when the icon could not be told (another process's box)
    bool has_icon = false;    // whether the box shows any icon at all (told for every box)
};

// The plug-in's first-run page (the loudspeaker set-up asked at a listener's first start) is a
// dialog, not a message: a catcher answers it with OK as a listener would, so that a first start
// never hangs, and counts it apart from the messages. A test that drives the page itself asks
// the catcher to leave it alone.
enum class FirstRunPage { kAnswer, kLeave };

class MessageCatcher {
  public:
    // Starts catching the messages of the process with the given id (0: this process; another
    // process works on Windows only).
    explicit MessageCatcher(uint32_t process_id = 0,
                            FirstRunPage first_run_page = FirstRunPage::kAnswer);
    ~MessageCatcher();
    MessageCatcher(const MessageCatcher&) = delete;
    MessageCatcher& operator=(const MessageCatcher&) = delete;

    // Stops and returns what was shown, one "caption: text" line per message as on Linux.
    std::string Stop();
    // The messages caught so far (all of them once stopped).
    std::vector<ShownMessage> Messages() const;
    // How many first-run pages were answered (always 0 on Linux, which has no such page).
    int FirstRunPagesAnswered() const;

    struct State;  // what the catcher keeps (its watcher thread on Windows)

  private:
    State* state_;
};

}  // namespace testsupport
