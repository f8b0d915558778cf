// What the WebAssembly build's libraries expect from the platform and the C++ runtime does not
// give without exceptions and threads. Linked into every WebAssembly program of the engine.
#include <boost/throw_exception.hpp>

#include <exception>

#include "heap_counter.hpp"

// Boost reports its errors through this hook when exceptions are off; nothing can catch them,
// so the call ends with a trap, as a failed allocation does.
namespace boost {
void throw_exception(const std::exception&, const boost::source_location&) {
    tessik::processing::page_engine::trap_with("boost error");
}
} // namespace boost

// One thread: a thread-local object lives as long as the program, and its destructor runs with
// the program's other exit-time destructors.
extern "C" int __cxa_atexit(void (*destructor)(void*), void* object, void* dso);
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso) {
    return __cxa_atexit(destructor, object, dso);
}

// The compiler runtime's 128-bit division is built with stack protection; the C library of this
// target has no guard of its own.
extern "C" {
unsigned long __stack_chk_guard = 0x595e9fbdUL;
[[noreturn]] void __stack_chk_fail() {
    tessik::processing::page_engine::trap_with("stack protector: corrupted frame");
}
}
