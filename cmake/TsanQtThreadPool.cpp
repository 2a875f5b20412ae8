// ThreadSanitizer build only: linked into every program and test that uses Qt's GUI module (see the
// top-level CMakeLists.txt).
//
// Qt's GUI module splits a large fill, image conversion or scaling into parts, hands them to
// QThreadPool::globalInstance() with QThreadPool::start(std::function) and waits for all of them.
// The pool passes tasks, and keeps its lists of threads, under Qt's own futex-based mutex inside the
// uninstrumented Qt libraries, which the checker cannot see: it reports Qt's task objects and the
// pool's own lists as data races, every time where the pool is small (a machine of two or three
// cores) and now and then elsewhere. None of that can be suppressed by name, as Qt's internal
// functions carry no symbols, and the checker could not look inside the parts anyway. So here the
// parts run at once on the thread that paints, as Qt runs them itself where it has no pool: this
// definition takes the place of Qt's (the program's own symbol comes first, for the Qt libraries
// too). The GUI module is the only caller (nothing of ours uses Qt's thread pool), and each of its
// callers only waits for the parts it started, so running them at once keeps its results.
#include <QThreadPool>

#include <functional>

void QThreadPool::start(std::function<void()> functionToRun, int /*priority*/) {
    if (functionToRun) functionToRun();
}
