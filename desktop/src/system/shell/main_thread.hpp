// The rule that GTK, WebKit and every script value WebKit hands the program are touched from the
// main loop's thread only. JavaScriptCore's values belong to one engine whose collector and
// timers run on that thread; a value made or read elsewhere corrupts its heap, and the crash
// comes later, far from the call that caused it. So the rule is checked where it is kept, and
// a breach is reported at the call that breaks it.
#pragma once

#include <string_view>

namespace quovix::shell {

// Marks the calling thread as the main loop's (the GTK backend does, when it is made and when
// it runs; the test double while it lives). Until a thread is marked every thread passes.
void mark_main_thread();
// Forgets the mark, so that every thread passes again; for tests.
void forget_main_thread();
// Whether the caller is the marked thread (or none is marked).
bool is_main_thread();

// What a breach does: by default an error line in the log and on standard error, then, in
// debug and sanitizer builds, an abort at the offending call. `what` names the call site.
using ThreadRuleBreach = void (*)(std::string_view what);
// Replaces the breach handler (nullptr: the default) and returns the previous one; for tests.
ThreadRuleBreach set_thread_rule_breach(ThreadRuleBreach handler);

// Whether the default handler aborts in this build.
bool thread_rule_breach_aborts();

// Calls the breach handler when the caller is not the main loop's thread.
void require_main_thread(std::string_view what);

} // namespace quovix::shell
