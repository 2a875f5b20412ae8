#pragma once
// The Qt application object a test needs. A process has at most one: the guard uses the one that
// exists (when it is of the kind needed) or makes one for its own lifetime, so tests of one
// executable can run in one process in any order.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

template <typename TApp = QCoreApplication>
class TQtAppGuard {
public:
    TQtAppGuard() {
        if (QCoreApplication* existing = QCoreApplication::instance()) {
            if (!qobject_cast<TApp*>(existing))
                ADD_FAILURE() << "a Qt application of another kind exists already";
            return;
        }
        own_ = std::make_unique<TApp>(argc_, argv_);
    }
    TQtAppGuard(const TQtAppGuard&) = delete;
    TQtAppGuard& operator=(const TQtAppGuard&) = delete;

    TApp& operator*() const { return *static_cast<TApp*>(QCoreApplication::instance()); }
    TApp* operator->() const { return static_cast<TApp*>(QCoreApplication::instance()); }

private:
    static inline char name_[] = "quendal_tests";
    static inline char* argv_[] = {name_, nullptr};
    static inline int argc_ = 1;
    std::unique_ptr<TApp> own_;
};
