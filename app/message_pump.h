#pragma once

// Dispatches every window message waiting in the thread's queue. A quit request met here is taken from the
// queue and not acted on: this is the pump of the network waits, and the workflow goes by the cancel marker.
void DispatchWaitingMessages();
