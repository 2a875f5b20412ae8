/*
 * Tests CTList and CTStack: adding and inserting copies, deletion that hands back a neighbour, and
 * appending a list to itself. Every item must be destroyed exactly once, which TCounted's count of
 * live instances shows. The fixture starts each list test with copies of 1, 2 and 3.
 */
#include "loader/TList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Counts live instances, so that double and missing deletes show.
struct TCounted {
    // Every constructor adds one and the destructor takes one away. Assignment makes no new object
    // and leaves the count alone.
    static inline int live = 0;
    int value = 0;
    TCounted() { ++live; }
    explicit TCounted(int v) : value(v) { ++live; }
    TCounted(const TCounted& other) : value(other.value) { ++live; }
    TCounted& operator=(const TCounted&) = default;
    ~TCounted() { --live; }
};

std::vector<int> Values(const CTList<TCounted>& list) {
    std::vector<int> values;
    for (const auto& item : list.GetCopies()) values.push_back(item.value);
    return values;
}

class TListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int v : {1, 2, 3}) {
            TCounted item(v);
            list.AddCopy(&item);
        }
    }
    CTList<TCounted> list;
};

// DeleteItem moves the pointer it is given on to the next item and returns that item. After the
// head is deleted, both pointers name the item holding 2; deleting the last item sets the pointer
// to null. An item of another list is not deleted.
TEST_F(TListTest, DeletesItemsAndMovesOnToTheNext) {
    TCounted* item = list.GetFirst();
    TCounted* next = list.DeleteItem(item);
    EXPECT_EQ(next, list.GetFirst());
    EXPECT_EQ(next, item);
    EXPECT_EQ(item->value, 2);
    TCounted* last = list.GetLast();
    EXPECT_EQ(list.DeleteItem(last), nullptr);
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(Values(list), std::vector<int>{2});

    CTList<TCounted> other;
    TCounted* foreign = other.AddCopy(nullptr);
    EXPECT_EQ(list.DeleteItem(foreign), nullptr);
    EXPECT_EQ(foreign, nullptr);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(other.GetCount(), 1);
}

TEST_F(TListTest, InsertsInFrontOfAnItemOfItsOwnOnly) {
    TCounted nine(9);
    TCounted* second = list.GetNextItem(list.GetFirst());
    ASSERT_NE(list.InsertCopy(&nine, second), nullptr);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 9, 2, 3}));
    // Inserting in front of an item that is not in this list fails. A null item and null position
    // append a default-constructed 0 at the end.
    EXPECT_EQ(list.InsertCopy(&nine, &nine), nullptr);
    EXPECT_EQ(list.InsertCopy(nullptr, nullptr)->value, 0);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 9, 2, 3, 0}));
    EXPECT_EQ(list.GetItemAt(1)->value, 9);
    EXPECT_EQ(list.GetItemAt(5), nullptr);
    EXPECT_EQ(list.GetItemAt(-1), nullptr);
}

TEST_F(TListTest, AppendsCopiesOfAnotherListAndOfItself) {
    CTList<TCounted> empty;
    EXPECT_EQ(list.AppendCopies(&empty), nullptr);
    // Appending the list to itself copies only the three items it held and returns the last copy.
    // DeleteHead then returns the new head and DeleteTail the new tail: 2,3,1,2,3 loses its last
    // 3, leaving 2.
    EXPECT_EQ(list.AppendCopies(&list)->value, 3);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    CTList<TCounted> copy;
    copy.Assign(list);
    EXPECT_EQ(Values(copy), Values(list));
    EXPECT_NE(copy.GetFirst(), list.GetFirst());
    EXPECT_EQ(list.DeleteHead()->value, 2);
    EXPECT_EQ(list.DeleteTail()->value, 2);
}

TEST(TList, DeletesEveryItemExactlyOnce) {
    TCounted::live = 0;
    {
        CTList<TCounted> list;
        // A null source adds a default-constructed item. Leaving the scope must destroy the four
        // that remain.
        for (int i = 0; i < 5; ++i) list.AddCopy(nullptr);
        list.DeleteHead();
        EXPECT_EQ(TCounted::live, 4);
    }
    EXPECT_EQ(TCounted::live, 0);
    CTList<TCounted> list;
    list.AddCopy(nullptr);
    list.DeleteAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(TCounted::live, 0);
}

TEST(TStack, PopsAndPeeksTheTopAndLeavesOutAloneWhenEmpty) {
    CTStack<std::string> stack;
    std::string out = "untouched";
    EXPECT_FALSE(stack.Peek(out));
    EXPECT_FALSE(stack.Pop(out));
    EXPECT_EQ(out, "untouched");
    stack.Push("a");
    stack.Push("b");
    EXPECT_TRUE(stack.Peek(out));
    EXPECT_EQ(out, "b");
    EXPECT_EQ(stack.GetCount(), 2);
    EXPECT_TRUE(stack.Pop(out));
    EXPECT_EQ(out, "b");
    EXPECT_TRUE(stack.Pop(out));
    EXPECT_EQ(out, "a");
    EXPECT_EQ(stack.GetCount(), 0);
}

TEST(TList, TakesAppendsWhileAnotherThreadWalks) {
    CTList<std::string> list;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const std::string item = "program";
        for (int i = 0; i < 10000; ++i) list.AddCopy(&item);
        done = true;
    });
    int walks = 0;
    // Each fully copied item adds 7, the length of program, so a total not divisible by 7 shows a
    // torn read. The loop walks at least once even if the writer has already finished.
    while (!done || walks == 0) {
        std::size_t total = 0;
        for (const std::string* item = list.GetFirst(); item; item = list.GetNextItem(item)) {
            const std::string copy = *item;
            total += copy.size();
        }
        EXPECT_EQ(total % 7, 0u);
        ++walks;
    }
    writer.join();
    EXPECT_EQ(list.GetCount(), 10000);
}

} // namespace
