/*
 * Keeps a growable ring of characters under one recursive lock. Put writes at index (m_nRead +
 * m_nCount) mod size, Get and GetString remove from m_nRead, and Peek and PeekString copy without
 * removing. A full ring grows through Grow, which moves the held characters to the front of new
 * storage, up to the maximum. After that each refused character is counted until TakeOverflow,
 * Clear or SetSize resets the count. The lock is recursive because PutData calls Put and GetString
 * calls Get while already holding it.
 */
#include "loader/CCyclicCharBuffer.h"

#include <algorithm>

CCyclicCharBuffer::CCyclicCharBuffer(int size, int maxSize)
{
    SetSize(size);
    // A maxSize below the initial size is raised to that size, so the default of 0 gives a ring
    // that never grows.
    m_nMaxSize = std::max(maxSize, static_cast<int>(m_Storage.size()));
}

void CCyclicCharBuffer::SetSize(int size)
{
    std::lock_guard lock(m_Lock);
    m_Storage.assign(static_cast<size_t>(std::max(size, 0)), '\0');
    m_nRead = 0;
    m_nCount = 0;
    m_nOverflow = 0;
    m_nMaxSize = std::max(m_nMaxSize, size);
}

bool CCyclicCharBuffer::Grow()
{
    const int size = static_cast<int>(m_Storage.size());
    if (size >= m_nMaxSize)
        return false;
    // Example: a ring of 1024 with a 16 M limit doubles 1024, 2048 and so on up to 8 M. At 8 M,
    // which is not below half the limit, it jumps straight to 16 M. An empty ring grows to 16.
    const int newSize = size < m_nMaxSize / 2 ? std::max(size * 2, 16) : m_nMaxSize;
    std::vector<char> grown(static_cast<size_t>(std::min(newSize, m_nMaxSize)));
    // CopyOut puts the held characters at index 0 of the new storage, which is why m_nRead returns
    // to 0 while m_nCount stays. Put holds the lock when calling this.
    CopyOut(grown.data(), m_nCount);
    m_Storage.swap(grown);
    m_nRead = 0;
    return true;
}

bool CCyclicCharBuffer::Put(char c)
{
    std::lock_guard lock(m_Lock);
    if (m_nCount >= static_cast<int>(m_Storage.size()) && !Grow()) {
        ++m_nOverflow;
        return false;
    }
    const int size = static_cast<int>(m_Storage.size());
    m_Storage[static_cast<size_t>((m_nRead + m_nCount) % size)] = c;
    ++m_nCount;
    return true;
}

bool CCyclicCharBuffer::PutData(const char* data, int length)
{
    if (data == nullptr)
        return false;
    std::lock_guard lock(m_Lock);
    for (int i = 0; i < length; ++i) {
        if (!Put(data[i])) {
            // The refused character was already counted by Put; this adds the characters after it.
            m_nOverflow += length - i - 1; // the rest is refused as well
            return false;
        }
    }
    return true;
}

void CCyclicCharBuffer::Clear()
{
    std::lock_guard lock(m_Lock);
    m_nRead = 0;
    m_nCount = 0;
    m_nOverflow = 0;
}

int CCyclicCharBuffer::CopyOut(char* buffer, int n) const
{
    const int size = static_cast<int>(m_Storage.size());
    const int count = std::min(n, m_nCount);
    for (int i = 0; i < count; ++i)
        buffer[i] = m_Storage[static_cast<size_t>((m_nRead + i) % size)];
    return count;
}

int CCyclicCharBuffer::Get(char* buffer, int n)
{
    if (buffer == nullptr || n < 1)
        return 0;
    std::lock_guard lock(m_Lock);
    const int count = CopyOut(buffer, n);
    if (count == m_nCount) {
        m_nRead = 0; // emptied: start again at the front of the storage
        m_nCount = 0;
    } else {
        m_nRead = (m_nRead + count) % static_cast<int>(m_Storage.size());
        m_nCount -= count;
    }
    return count;
}

int CCyclicCharBuffer::Peek(char* buffer, int n) const
{
    if (buffer == nullptr || n < 1)
        return 0;
    std::lock_guard lock(m_Lock);
    return CopyOut(buffer, n);
}

int CCyclicCharBuffer::GetCount() const
{
    std::lock_guard lock(m_Lock);
    return m_nCount;
}

int CCyclicCharBuffer::GetFree() const
{
    std::lock_guard lock(m_Lock);
    return static_cast<int>(m_Storage.size()) - m_nCount;
}

std::string CCyclicCharBuffer::GetString()
{
    std::lock_guard lock(m_Lock);
    std::string text(static_cast<size_t>(m_nCount), '\0');
    Get(text.data(), m_nCount);
    return text;
}

std::string CCyclicCharBuffer::PeekString() const
{
    std::lock_guard lock(m_Lock);
    std::string text(static_cast<size_t>(m_nCount), '\0');
    CopyOut(text.data(), m_nCount);
    return text;
}

std::int64_t CCyclicCharBuffer::TakeOverflow()
{
    std::lock_guard lock(m_Lock);
    const std::int64_t lost = m_nOverflow;
    m_nOverflow = 0;
    return lost;
}
