#pragma once
// A locked character ring. The receive thread of a link fills it and the command layer empties
// it, so every operation takes the (recursive) lock for its whole duration.


#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CCyclicCharBuffer {
public:
    // A ring of exactly size characters. With maxSize above size the ring grows (doubling) when
    // it is full instead of refusing, up to maxSize characters; what still does not fit is
    // refused and counted, so a reader can tell that text was lost.
    explicit CCyclicCharBuffer(int size, int maxSize = 0);
    virtual ~CCyclicCharBuffer() = default;
    CCyclicCharBuffer(const CCyclicCharBuffer&) = delete;
    CCyclicCharBuffer& operator=(const CCyclicCharBuffer&) = delete;

    bool Put(char c);
    bool PutData(const char* data, int length);
    void Clear();
    int Get(char* buffer, int n);
    int Peek(char* buffer, int n) const;
    int GetCount() const;
    int GetFree() const;
    std::string GetString();
    std::string PeekString() const;
    void SetSize(int size);

    // Characters refused since the last Clear, SetSize or TakeOverflow; TakeOverflow resets it.
    std::int64_t TakeOverflow();

private:
    bool Grow();
    int CopyOut(char* buffer, int n) const;

    mutable std::recursive_mutex m_Lock;
    std::vector<char> m_Storage;
    int m_nRead = 0;  // index of the oldest character
    int m_nCount = 0; // characters held
    int m_nMaxSize = 0;
    std::int64_t m_nOverflow = 0;
};
