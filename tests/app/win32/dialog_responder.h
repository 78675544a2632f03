#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vimbrel::test {

// Answers the modal dialogs (message boxes, the file dialog) that open in this
// thread while it lives: a CBT hook sees each dialog activated and hands it
// to `respond` once, from inside the dialog's own message loop. One at a time.
class DialogResponder {
public:
    explicit DialogResponder(std::function<void(HWND dialog)> respond);
    ~DialogResponder();
    DialogResponder(const DialogResponder&) = delete;
    DialogResponder& operator=(const DialogResponder&) = delete;

    int dialogsSeen() const { return seen_; }

private:
    static LRESULT CALLBACK cbtHook(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK respondLater(HWND, UINT, UINT_PTR timer, DWORD);

    std::function<void(HWND)> respond_;
    HHOOK hook_;
    HWND pending_ = nullptr;
    HWND last_ = nullptr;
    int seen_ = 0;
};

// A window's text (caption, or an edit's or static's contents) in the code page.
std::string windowText(HWND window);

// The text of a message box (its one static control with text).
std::string messageBoxText(HWND box);

// Closes a message box with its OK button.
void pressOk(HWND dialog);

}  // namespace vimbrel::test
