// Message queues: one per PM thread. A thread takes, in this order, the
// messages other threads sent it, the ones posted to it, input (the thread
// of the focus window gets it), due timers, and WM_PAINT for its invalid
// windows; with nothing left it shows the picture and waits.
#include <algorithm>
#include <chrono>

#include "kv/clock.h"
#include "kv/trace.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// The queue of the calling thread, 0 while it has none. Handles start at 1, so a lookup of 0 finds
// no queue.
thread_local HMQ t_hmq = 0;

// A zero hwndFilter accepts every window, otherwise the window itself and those below it pass.
// With first 0x200 and last 0x10 the range wraps: 0x200 and up or 0x10 and down match, 0x100 does
// not.
bool Matches(const QMSG& m, HWND hwndFilter, ULONG first, ULONG last) {
    if (hwndFilter && m.hwnd != hwndFilter && !WinIsChild(m.hwnd, hwndFilter)) return false;
    if (first == 0 && last == 0) return true;
    if (first <= last) return m.msg >= first && m.msg <= last;
    return m.msg >= first || m.msg <= last;  // a range that wraps
}

QMSG MakeMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    QMSG m{};
    m.hwnd = hwnd;
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.time = static_cast<ULONG>(kv::clock::NowMs());
    return m;
}

// The flag has no lock of its own: the caller holds the state's mutex. A clock change can make a
// timer of any thread due, so the callback wakes all queues and each looks at its own timers.
void SubscribeToClock() {
    static bool subscribed = false;
    if (subscribed) return;
    subscribed = true;
    kv::clock::Subscribe([] { WakeAll(); });
}

// A visible invalid window of this queue, front-most last so that parents paint first.
HWND InvalidWindow(HMQ hmq) {
    // Clearing the flag and choosing the window happen under one lock. The caller must deliver the
    // WM_PAINT, since the window is not reported again until something invalidates it.
    std::lock_guard lock(S().mutex);
    for (auto& [hwnd, w] : S().windows) {
        if (w->hmq != hmq || !w->invalid || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) continue;
        if (!VisibleOnScreen(hwnd)) continue;
        w->invalid = false;  // asked once: a procedure that paints nothing is not asked again
        return hwnd;
    }
    return 0;
}

// Hands out at most one timer message a call, with the mutex held by the caller.
bool DueTimer(MsgQueue& q, QMSG& out) {
    auto now = static_cast<std::int64_t>(kv::clock::NowMs());
    for (Timer& t : q.timers) {
        if (t.due > now) continue;
        // Counted from now, not from the missed time, so a late thread gets one message and no
        // burst. With interval 100 and due 1000, a look at 1350 gives one WM_TIMER and the next is
        // due at 1450.
        t.due = now + t.interval;
        out = MakeMsg(t.hwnd, WM_TIMER, MPFROMSHORT(t.id), nullptr);
        return true;
    }
    return false;
}

// Returns -1 when there are no timers. The time may already have passed; WaitForWork clamps that
// to no wait.
std::int64_t NextDue(const MsgQueue& q) {
    std::int64_t next = -1;
    for (const Timer& t : q.timers)
        if (next < 0 || t.due < next) next = t.due;
    return next;
}

}  // namespace

// Runs on the receiving thread and must be entered without the mutex, because the procedure runs
// here. Result and done are set under one lock, so the sender waiting in WinSendMsg never sees
// done without its result.
void HandleSent(const std::shared_ptr<SentMessage>& sm) {
    MRESULT r = CallProc(sm->hwnd, sm->msg, sm->mp1, sm->mp2);
    std::lock_guard lock(S().mutex);
    sm->result = r;
    sm->done = true;
    S().sentDone.notify_all();
    WakeAll();
}

namespace {

// One step of a queue: fills qmsg and returns true, or false when there was
// nothing (the caller then shows the picture, runs the idle hook, waits).
bool NextMessage(MsgQueue& q, QMSG& qmsg, HWND hwndFilter, ULONG first, ULONG last, bool remove) {
    State& s = S();
    // Empties the sent queue before anything else, whatever the filter says, since other threads
    // are blocked on the answers. Each message is popped under the lock and handled outside it;
    // the procedure may cause new ones, hence the fresh look every round.
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard lock(s.mutex);
            if (!q.sent.empty()) {
                sent = q.sent.front();
                q.sent.pop_front();
            }
        }
        if (!sent) break;
        HandleSent(sent);
    }
    {
        std::lock_guard lock(s.mutex);
        // The oldest match wins, and messages the filter rejects keep their place.
        auto it = std::find_if(q.posted.begin(), q.posted.end(),
                               [&](const QMSG& m) { return Matches(m, hwndFilter, first, last); });
        if (it != q.posted.end()) {
            qmsg = *it;
            if (remove) q.posted.erase(it);
            if (qmsg.msg == WM_QUIT && remove) q.quitPosted = false;
            return true;
        }
    }
    // Only a removing call turns input into a message; a plain peek passes on to timers and
    // painting.
    if (remove && TakeInput(qmsg)) return true;
    {
        std::lock_guard lock(s.mutex);
        if (DueTimer(q, qmsg)) return true;
    }
    // Painting comes last, so that several changes to a window can end in a single WM_PAINT.
    if (HWND h = InvalidWindow(q.hmq)) {
        qmsg = MakeMsg(h, WM_PAINT, nullptr, nullptr);
        return true;
    }
    return false;
}

// Call it without the mutex: the mutex is recursive and the wait gives up only one level, so an
// outer lock would keep every other thread out.
void WaitForWork(MsgQueue& q) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    // Looks again under the mutex, because work may have come in after NextMessage let go. Posters
    // push and notify under the same mutex, so nothing slips in between this test and the wait.
    if (!q.sent.empty() || !q.posted.empty() || !s.input.empty()) return;
    std::int64_t due = NextDue(q);
    // A bounded wait: input of the console reader and a manual clock's
    // Advance also notify, this only guards against a missed one.
    std::int64_t limit = 1000;
    // A timer due at 5300 seen at 5000 gives 300 ms, an overdue one gives 0 and no wait, a distant
    // one 1000. Why the wait ended does not matter: the caller goes round and looks again.
    if (due >= 0) limit = std::clamp<std::int64_t>(due - static_cast<std::int64_t>(kv::clock::NowMs()), 0, 1000);
    if (limit > 0) q.wake.wait_for(lock, std::chrono::milliseconds(limit));
}

}  // namespace

MsgQueue* QueueOfThread() {
    auto it = S().queues.find(t_hmq);
    return it == S().queues.end() ? nullptr : it->second.get();
}

// Null when the window is unknown or its queue is gone; posting then fails and sending returns a
// null result.
MsgQueue* QueueOf(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    auto it = S().queues.find(w->hmq);
    return it == S().queues.end() ? nullptr : it->second.get();
}

void MarkScreenDirty() { S().screenDirty = true; }

// May be called with the mutex held, as HandleSent does, because the mutex is recursive.
void WakeAll() {
    std::lock_guard lock(S().mutex);
    for (auto& [hmq, q] : S().queues) q->wake.notify_all();
}

// Gets the next message for this thread, waiting when asked.
bool GetOrPeek(QMSG& qmsg, HWND hwndFilter, ULONG first, ULONG last, bool remove, bool wait) {
    MsgQueue* q = nullptr;
    {
        std::lock_guard lock(S().mutex);
        // The pointer is used after the lock is released. The map owns each queue through a
        // unique_ptr, so adding or erasing other queues does not move this one.
        q = QueueOfThread();
    }
    if (!q) return false;
    for (;;) {
        if (NextMessage(*q, qmsg, hwndFilter, first, last, remove)) return true;
        // The picture is brought up to date before the idle hook runs, so the hook acts on what
        // the program has finished drawing.
        ComposeAndShow();
        std::function<bool()> hook;
        {
            std::lock_guard lock(S().mutex);
            // Copied so that the hook runs without the mutex. When it returns true the queue is
            // searched again, even for a call that does not wait.
            hook = S().idleHook;
        }
        if (hook && hook()) continue;
        if (!wait) return false;
        WaitForWork(*q);
    }
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

// The size cmsg is only traced; the deques grow as needed. A second call on the same thread
// returns 0 and leaves the first queue alone.
HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG cmsg) {
    KV_TRACE(Pm, "WinCreateMsgQueue(%u, %ld)", hab, static_cast<long>(cmsg));
    WinInitialize(0);
    State& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (QueueOfThread()) return 0;  // one queue per thread
        auto q = std::make_unique<MsgQueue>();
        q->hmq = s.nextHmq++;
        q->thread = std::this_thread::get_id();
        t_hmq = q->hmq;
        s.queues[q->hmq] = std::move(q);
        SubscribeToClock();
    }
    StartReader();
    return t_hmq;
}

BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq) {
    KV_TRACE(Pm, "WinDestroyMsgQueue(%u)", hmq);
    std::vector<HWND> own;
    {
        std::lock_guard lock(S().mutex);
        if (!S().queues.count(hmq)) return FALSE;
        for (auto& [hwnd, w] : S().windows)
            if (w->hmq == hmq && (w->parent == HWND_DESKTOP || w->parent == HWND_OBJECT)) own.push_back(hwnd);
    }
    // Works from copied handles and without the mutex, since destroying runs window procedures.
    // The queue is erased only afterwards, so messages sent during the destruction still find it.
    for (HWND h : own) WinDestroyWindow(h);
    std::lock_guard lock(S().mutex);
    S().queues.erase(hmq);
    if (t_hmq == hmq) t_hmq = 0;
    return TRUE;
}

ULONG APIENTRY WinGetLastError(HAB) { return 0; }

BOOL APIENTRY WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
    if (!pqmsg) return FALSE;
    // Fails only for a thread without a queue; the made-up WM_QUIT lets an ordinary message loop
    // end instead of spinning.
    if (!GetOrPeek(*pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, true, true)) {
        *pqmsg = QMSG{};
        pqmsg->msg = WM_QUIT;
        return FALSE;
    }
    return pqmsg->msg != WM_QUIT;
}

BOOL APIENTRY WinPeekMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl) {
    if (!pqmsg) return FALSE;
    // Unlike WinGetMsg, this returns TRUE for WM_QUIT too, so the caller has to look at the
    // message.
    return GetOrPeek(*pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, (fl & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

MRESULT APIENTRY WinDispatchMsg(HAB, PQMSG pqmsg) {
    // Messages posted to the queue itself have no window and are dropped here; the program must
    // handle them in its loop.
    if (!pqmsg || !pqmsg->hwnd) return nullptr;
    return CallProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::lock_guard lock(S().mutex);
    MsgQueue* q = QueueOf(hwnd);
    if (!q) return FALSE;
    QMSG m{};
    m.hwnd = hwnd;
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.time = static_cast<ULONG>(kv::clock::NowMs());
    q->posted.push_back(m);
    q->wake.notify_all();
    return TRUE;
}

BOOL APIENTRY WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::lock_guard lock(S().mutex);
    auto it = S().queues.find(hmq);
    if (it == S().queues.end()) return FALSE;
    QMSG m{};
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.time = static_cast<ULONG>(kv::clock::NowMs());
    if (msg == WM_QUIT) it->second->quitPosted = true;
    it->second->posted.push_back(m);
    it->second->wake.notify_all();
    return TRUE;
}

// A window of the calling thread gets a direct call, ahead of anything queued. For another
// thread's window the request is shared through sm, which stays alive for the receiver even if the
// sender stops waiting.
MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<SentMessage> sm;
    MsgQueue* target = nullptr;
    {
        std::lock_guard lock(S().mutex);
        target = QueueOf(hwnd);
        if (!target) return nullptr;
        if (target->thread != std::this_thread::get_id()) {
            sm = std::make_shared<SentMessage>();
            sm->hwnd = hwnd;
            sm->msg = msg;
            sm->mp1 = mp1;
            sm->mp2 = mp2;
            target->sent.push_back(sm);
            target->wake.notify_all();
        }
    }
    if (!sm) return CallProc(hwnd, msg, mp1, mp2);
    // Another thread's window: wait for its thread, answering what is sent to this one meanwhile.
    for (;;) {
        std::shared_ptr<SentMessage> incoming;
        {
            std::unique_lock lock(S().mutex);
            // Tested before the window lookup, so an answer counts even if the window was
            // destroyed right after giving it.
            if (sm->done) return sm->result;
            if (!Find(hwnd)) return nullptr;
            MsgQueue* own = QueueOfThread();
            // Without this, two threads sending to each other would both wait forever.
            if (own && !own->sent.empty()) {
                incoming = own->sent.front();
                own->sent.pop_front();
            } else {
                S().sentDone.wait_for(lock, std::chrono::milliseconds(1000));
                continue;
            }
        }
        HandleSent(incoming);
    }
}

BOOL APIENTRY WinBroadcastMsg(HWND hwndParent, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG rgf) {
    std::vector<HWND> targets;
    {
        std::lock_guard lock(S().mutex);
        Window* p = Find(hwndParent);
        if (!p) return FALSE;
        // Handles are gathered first, because the procedures called later may change the child
        // lists. With BMSG_DESCENDANTS the walk also goes through windows that BMSG_FRAMEONLY
        // leaves out, so a frame below another class is still found.
        std::function<void(Window*)> collect = [&](Window* w) {
            for (HWND c : w->children) {
                Window* cw = Find(c);
                if (!cw) continue;
                if (!(rgf & BMSG_FRAMEONLY) || (cw->cls && cw->cls->name == "#1")) targets.push_back(c);
                if (rgf & BMSG_DESCENDANTS) collect(cw);
            }
        };
        collect(p);
    }
    for (HWND h : targets) {
        if (rgf & BMSG_SEND)
            WinSendMsg(h, msg, mp1, mp2);
        else
            WinPostMsg(h, msg, mp1, mp2);
    }
    return TRUE;
}

BOOL APIENTRY WinInSendMsg(HAB) { return FALSE; }

ULONG APIENTRY WinQueryMsgTime(HAB) { return static_cast<ULONG>(kv::clock::NowMs()); }

ULONG APIENTRY WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
    std::lock_guard lock(S().mutex);
    // A timer without a window belongs to the calling thread. Starting an existing pair of window
    // and id again resets it in place, so the list holds no duplicates.
    MsgQueue* q = hwnd ? QueueOf(hwnd) : QueueOfThread();
    if (!q) return 0;
    auto due = static_cast<std::int64_t>(kv::clock::NowMs()) + dtTimeout;
    for (Timer& t : q->timers)
        if (t.hwnd == hwnd && t.id == idTimer) {
            t.interval = dtTimeout;
            t.due = due;
            return idTimer;
        }
    q->timers.push_back(Timer{hwnd, idTimer, dtTimeout, due});
    q->wake.notify_all();
    return idTimer;
}

// Searches all queues, so the caller may be on another thread. WM_TIMER is made on demand and not
// stored, so no backlog of it remains after the erase.
BOOL APIENTRY WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
    std::lock_guard lock(S().mutex);
    for (auto& [hmq, q] : S().queues) {
        auto& v = q->timers;
        auto it = std::find_if(v.begin(), v.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == idTimer; });
        if (it != v.end()) {
            v.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

}  // extern "C"
