#pragma once
// CTList<T>: an ordered list of items that the list creates as copies and deletes itself, behind
// one recursive mutex. Every operation waits at most 10 s for the lock and, when it cannot have
// it, does nothing and returns its "nothing" value (null, true for IsEmpty, 0 for counts).
// Item pointers stay valid until their item is deleted; code that walks a list while another
// thread may delete from it works on a copy (GetCopies) instead.
// CTStack<T>: a stack of copies on a CTList<T>, whose tail is the top.

#include "loader/Utilities.h"

#include <chrono>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

template <class T>
class CTList {
public:
    static constexpr std::chrono::milliseconds kLockWait{10000};
    using TLock = std::unique_lock<std::recursive_timed_mutex>;

    CTList() = default;
    virtual ~CTList() = default;
    CTList(const CTList&) = delete;
    CTList& operator=(const CTList&) = delete;

    // The list's lock, for a caller that must keep several steps together; test owns_lock().
    TLock Lock() const {
        TLock lock(m_Mutex, std::defer_lock);
        (void)LockWithin(lock, kLockWait);
        return lock;
    }

    // Deletes the first item; returns the new first item.
    T* DeleteHead() {
        TLock lock = Lock();
        if (!lock || m_Items.empty()) return nullptr;
        Erase(m_Items.begin());
        return m_Items.empty() ? nullptr : m_Items.front().get();
    }

    // Deletes the last item; returns the new last item.
    T* DeleteTail() {
        TLock lock = Lock();
        if (!lock || m_Items.empty()) return nullptr;
        Erase(std::prev(m_Items.end()));
        return m_Items.empty() ? nullptr : m_Items.back().get();
    }

    // Deletes `item` when the list holds it and moves `item` on to the item that followed it;
    // `item` becomes null when it is not in the list (nothing deleted) or was the last.
    T* DeleteItem(T*& item) {
        TLock lock = Lock();
        if (!lock) return nullptr;
        auto found = m_Index.find(item);
        if (found == m_Index.end()) {
            item = nullptr;
            return nullptr;
        }
        auto next = Erase(found->second);
        item = next == m_Items.end() ? nullptr : next->get();
        return item;
    }

    // A copy of `source` (a default item for null) in front of `before`; null `before` appends.
    // Null when `before` is not in the list.
    T* InsertCopy(const T* source, const T* before) {
        if (!before) return AddCopy(source);
        TLock lock = Lock();
        if (!lock) return nullptr;
        auto found = m_Index.find(before);
        if (found == m_Index.end()) return nullptr;
        return Insert(found->second, source);
    }

    // Appends a copy of every item of `other`; returns the last copy, null when none was made.
    T* AppendCopies(const CTList<T>* other) {
        if (!other) return nullptr;
        // Copies taken first: appending a list to itself ends, and the two locks are never held
        // together.
        const std::vector<T> copies = other->GetCopies();
        TLock lock = Lock();
        if (!lock) return nullptr;
        T* last = nullptr;
        for (const T& item : copies) {
            last = Insert(m_Items.end(), &item);
            if (!last) return nullptr;
        }
        return last;
    }

    // Appends a copy of `source`, or a default item for null; null when that fails.
    T* AddCopy(const T* source) {
        TLock lock = Lock();
        if (!lock) return nullptr;
        return Insert(m_Items.end(), source);
    }

    void DeleteAll() {
        TLock lock = Lock();
        if (!lock) return;
        m_Index.clear();
        m_Items.clear();
    }

    bool IsEmpty() const {
        TLock lock = Lock();
        return !lock || m_Items.empty();
    }

    int GetCount() const {
        TLock lock = Lock();
        return lock ? static_cast<int>(m_Items.size()) : 0;
    }

    T* GetFirst() const {
        TLock lock = Lock();
        return (!lock || m_Items.empty()) ? nullptr : m_Items.front().get();
    }

    T* GetLast() const {
        TLock lock = Lock();
        return (!lock || m_Items.empty()) ? nullptr : m_Items.back().get();
    }

    // The item after `item`; null when `item` is the last or no longer in the list.
    T* GetNextItem(const T* item) const {
        TLock lock = Lock();
        if (!lock) return nullptr;
        auto found = m_Index.find(item);
        if (found == m_Index.end()) return nullptr;
        auto next = std::next(found->second);
        return next == m_Items.end() ? nullptr : next->get();
    }

    // The item at a zero-based position; null outside the list.
    T* GetItemAt(int position) const {
        TLock lock = Lock();
        if (!lock || position < 0 || position >= static_cast<int>(m_Items.size())) return nullptr;
        return std::next(m_Items.begin(), position)->get();
    }

    // Makes this list a copy of `other`.
    void Assign(const CTList<T>& other) {
        if (&other == this) return;
        const std::vector<T> copies = other.GetCopies();
        TLock lock = Lock();
        if (!lock) return;
        DeleteAll();
        for (const T& item : copies) Insert(m_Items.end(), &item);
    }

    // Copies of all items, in order, taken under one lock.
    std::vector<T> GetCopies() const {
        std::vector<T> copies;
        TLock lock = Lock();
        if (!lock) return copies;
        copies.reserve(m_Items.size());
        for (const auto& item : m_Items) copies.push_back(*item);
        return copies;
    }

private:
    using TItems = std::list<std::unique_ptr<T>>;

    T* Insert(typename TItems::iterator before, const T* source) {
        try {
            auto item = source ? std::make_unique<T>(*source) : std::make_unique<T>();
            auto position = m_Items.insert(before, std::move(item));
            T* raw = position->get();
            try {
                m_Index.emplace(raw, position);
            } catch (const std::bad_alloc&) {
                m_Items.erase(position);
                throw;
            }
            return raw;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    typename TItems::iterator Erase(typename TItems::iterator position) {
        m_Index.erase(position->get());
        return m_Items.erase(position);
    }

    mutable std::recursive_timed_mutex m_Mutex;
    TItems m_Items;
    // Where each item stands, so that finding an item does not walk the list.
    std::unordered_map<const T*, typename TItems::iterator> m_Index;
};

template <class T>
class CTStack {
public:
    virtual ~CTStack() = default;

    void Push(const T& value) { m_List.AddCopy(&value); }

    // Copies the top into `out` and removes it; false (out untouched) on an empty stack.
    bool Pop(T& out) {
        auto lock = m_List.Lock();
        if (!lock) return false;
        const T* top = m_List.GetLast();
        if (!top) return false;
        out = *top;
        m_List.DeleteTail();
        return true;
    }

    bool Peek(T& out) const {
        auto lock = m_List.Lock();
        if (!lock) return false;
        const T* top = m_List.GetLast();
        if (!top) return false;
        out = *top;
        return true;
    }

    int GetCount() const { return m_List.GetCount(); }

private:
    CTList<T> m_List;
};
