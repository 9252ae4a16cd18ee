// Bounded waits for the Windows tests. Every wait ends when its condition holds or its time
// is up, and says which; none sleeps a fixed time unless asked to (Pump).
//
//   PumpUntil: for code that answers through this thread's window messages (sockets in
//              WSAAsyncSelect mode, posted notifications, modeless windows): the messages
//              are dispatched while waiting.
//   WaitUntil: for state changed by another thread or process; no message is touched.
#pragma once
#include <windows.h>

#include <chrono>
#include <functional>

namespace testwin {

// Dispatches this thread's messages until `done` holds (true) or the time is up (false).
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Dispatches this thread's messages for `ms` milliseconds.
void Pump(DWORD ms);

// Dispatches what is queued now and returns at once.
void DrainMessages();

// Polls `done` (every 10 ms) until it holds (true) or the time is up (false). It is asked
// once more at the deadline, so a condition met in the last moment counts.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs);
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace testwin
