// picture_request.h - how the stand-in, the page viewer and the Windows tests ask
// scripts/pictures.sh for a picture of a window. Nothing happens unless HALVORA_PICTURES names a
// folder: then, once the window is shown and painted, <folder>\<name>.ready appears holding the
// window's rectangle on the screen ("left top width height"), and the caller waits until the
// script has taken the picture and removed the file.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <thread>

namespace pictures {

// The folder of HALVORA_PICTURES; empty when no pictures are wanted.
std::wstring Folder();

// Waits (at most timeout_ms) until the window is visible, neither it nor a window inside it has
// anything left to paint, its thread is through with its last paint and, for a window of this
// process, the drawing has been handed to the display. False when the time ran out or the window
// went away.
bool WaitUntilPainted(HWND window, DWORD timeout_ms);

// The visible top-level window of this process that is in front (the active one), once there is
// one other than `other_than`; nullptr after timeout_ms.
HWND WaitForWindowInFront(HWND other_than, DWORD timeout_ms);

// Asks for the picture `name` of the window once it is painted and waits until it is taken.
// False when no pictures are wanted, or on a time-out (the message says which).
bool Take(HWND window, const std::string& name, std::string* error = nullptr,
          DWORD timeout_ms = 60000);

// A picture taken on a thread of its own while the program's window thread runs its messages.
// `job` waits for its window, asks for the picture and closes what it must; it returns whether
// the picture was taken. Join() waits for it and says so (true when no job was started).
class PictureThread {
  public:
    PictureThread() = default;
    PictureThread(const PictureThread&) = delete;
    PictureThread& operator=(const PictureThread&) = delete;
    ~PictureThread() { Join(); }

    template <typename Job>
    void Start(Job job) {
        thread_ = std::thread([this, job] { taken_ = job(); });
    }
    bool Join() {
        if (!thread_.joinable()) return true;
        thread_.join();
        return taken_;
    }

  private:
    std::thread thread_;
    bool taken_ = false;
};

}  // namespace pictures
