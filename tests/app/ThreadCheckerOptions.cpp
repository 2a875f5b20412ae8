// The thread checker's options for this program. Its window tests paint and grab windows, for which
// Qt hands work to its own pooled threads under Qt's futex-based locks; Qt is not built with the
// checker, which sees those hand-overs only as unordered accesses made from inside Qt. Accesses made
// from inside libraries without the checker's instrumentation are therefore not reported here; every
// access our own code makes, and every lock it takes, is still checked.

#if defined(__SANITIZE_THREAD__)
#define QUENDAL_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDAL_THREAD_CHECKER 1
#endif
#endif

#ifdef QUENDAL_THREAD_CHECKER
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif
