// The one holder for C handles: each handle released exactly once, never an empty
// one, and a counted object's references balanced through copies, moves and queries.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/c_handle.h"

namespace tolvane::testing {
namespace {

// A handle kind whose empty values are -1 and 0, like a kernel handle's two.
std::vector<int> released;
struct Descriptor {
    using Value = int;
    static int empty() { return -1; }
    static bool holds(int value) { return value > 0; }
    // Appends each value in release order to the list shared by this test, so the checks see how
    // often a value went and when. A test clears the list before using it.
    static void release(int value) { released.push_back(value); }
};
using DescriptorHandle = UniqueHandle<Descriptor>;

TEST(CHandleTest, AValueHandleIsReleasedOnceAndItsEmptyValuesNever) {
    released.clear();
    {
        DescriptorHandle none;
        DescriptorHandle zero(0);
        EXPECT_FALSE(none);
        EXPECT_FALSE(zero);
        DescriptorHandle first(3);
        DescriptorHandle moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), 3);
        DescriptorHandle second(4);
        second = std::move(moved);  // 4 goes, 3 stays
        EXPECT_EQ(released, std::vector<int>{4});
        DescriptorHandle kept(5);
        // release() hands the value back and empties the holder without calling
        // Descriptor::release, so 5 must be missing from the final list.
        EXPECT_EQ(kept.release(), 5);
        EXPECT_FALSE(kept);
    }
    // Only 3 is added at the end of the block, by second. The moved-from, empty and given-up
    // holders add nothing.
    EXPECT_EQ(released, (std::vector<int>{4, 3}));
}

struct Counted {
    int references = 1;
    int queries = 0;
    void AddRef() { ++references; }
    void Release() { --references; }
    long QueryInterface(int id, void** out) {
        ++queries;
        if (id != 7) {
            *out = nullptr;
            return -1;
        }
        AddRef();
        *out = this;
        return 0;
    }
};

TEST(CHandleTest, ACountedObjectsReferencesBalance) {
    Counted object;
    {
        // adopt takes over the reference the object starts with, share adds one and the copy
        // another, while the move adds none: 1, 2, 3, 3.
        auto adopted = RefHandle<Counted>::adopt(&object);
        auto shared = RefHandle<Counted>::share(&object);
        RefHandle<Counted> copy = shared;
        RefHandle<Counted> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(object.references, 3);
        // The temporary holder from a successful query drops its reference at the end of the
        // statement, so the count returns to 3. A refused id adds none, and an empty holder never
        // reaches the object, which leaves two queries.
        EXPECT_TRUE(adopted.query<Counted>(7));
        EXPECT_FALSE(adopted.query<Counted>(8));
        EXPECT_FALSE(RefHandle<Counted>().query<Counted>(7));
        EXPECT_EQ(object.queries, 2);
        EXPECT_EQ(object.references, 3);
        *shared.put() = nullptr;  // an out-parameter drops what the holder had
        EXPECT_EQ(object.references, 2);
    }
    EXPECT_EQ(object.references, 0);
}

void hand_over(int** out, int* value) {
    *out = value;
}

std::vector<int*> freed;
void free_int(int* value) {
    freed.push_back(value);
}

TEST(CHandleTest, AnOutParameterFillsTheHolderAndReleasesWhatItHeld) {
    freed.clear();
    int a = 0, b = 0;
    {
        CHandle<int, free_int> holder;
        hand_over(out_param(holder), &a);
        EXPECT_EQ(holder.get(), &a);
        // Asking for the out-parameter again frees a before b is written.
        hand_over(out_param(holder), &b);
        EXPECT_EQ(freed, std::vector<int*>{&a});
        EXPECT_EQ(holder.get(), &b);
        // This frees b and leaves the holder empty, so its destructor adds no third entry.
        hand_over(out_param(holder), nullptr);
        EXPECT_FALSE(holder);
    }
    EXPECT_EQ(freed, (std::vector<int*>{&a, &b}));
}

}  // namespace
}  // namespace tolvane::testing
