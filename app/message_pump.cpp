/*
 * Loops on PeekMessageW with PM_REMOVE, so it returns as soon as the queue is empty and never
 * waits for more.
 */
#include "app/message_pump.h"

#include <windows.h>

void DispatchWaitingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
