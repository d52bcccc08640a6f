// kxASSERT(condition, message): an internal invariant of the engine, not a
// check of outside input (bad input gets kxu_error or a warning). Checked
// when KIVARO_ASSERTIONS is defined: the sanitizer build, CI and any build
// configured with -DKIVARO_ASSERT=ON, whatever the build type and NDEBUG.
// A broken invariant prints the condition, the message and the place to
// standard error and aborts, so that a debugger or a sanitizer shows the
// stack. Elsewhere the condition is compiled but never evaluated.
#ifndef KIVARO_ENGINE_KXASSERT_H_
#define KIVARO_ENGINE_KXASSERT_H_

[[noreturn]] void kx_assertFailed(const char* condition, const char* message, const char* file,
                                  int line);

#ifdef KIVARO_ASSERTIONS
#define kxASSERT(condition, message) \
  ((condition) ? (void)0 : kx_assertFailed(#condition, (message), __FILE__, __LINE__))
#else
#define kxASSERT(condition, message) ((void)sizeof(!(condition)))
#endif

#endif  // KIVARO_ENGINE_KXASSERT_H_
