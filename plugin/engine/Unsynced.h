// The live parameter values, the programs' copies of them and the controller map go between the
// host's threads by plain stores and copies, without a lock, by design: a block may render with
// some values of a change new and others old, and a window may show either. Every engine value
// derived from them is derived on the audio thread or handed over through atomics.
//
// An UnsyncedAccess scope around such stores and copies keeps them out of ThreadSanitizer's
// records, so that it never reports them from whichever side it sees second. Elsewhere the scope
// is empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif

#ifdef QV_THREAD_SANITIZER
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

class UnsyncedAccess
{
public:
#ifdef QV_THREAD_SANITIZER
    UnsyncedAccess()
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~UnsyncedAccess()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
#else
    // User-provided, so that a scope's variable never counts as unused.
    UnsyncedAccess() {}
    ~UnsyncedAccess() {}
#endif
    UnsyncedAccess(const UnsyncedAccess&) = delete;
    UnsyncedAccess& operator=(const UnsyncedAccess&) = delete;
};
