/*
 * Checks how RefPtr drives a count kept inside the object it points to. Counted starts at zero,
 * deletes itself when Release brings it back there, and bumps an int owned by the test, so a test
 * can see both the live count and the moment of destruction. That int is declared before the
 * object is made, which lets it outlive the object that writes to it.
 */
#include "lattica/platform/RefPtr.h"

#include <gtest/gtest.h>

#include <utility>

namespace lattica {
namespace {

// A counted object that reports its count and its destruction.
class Counted {
public:
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    // Virtual because Release deletes through Counted, also when the object is a DerivedCounted.
    virtual ~Counted() { ++*destroyed_; }
    void AddRef() noexcept { ++count_; }
    // Deletes only on the step from 1 to 0, so the object must come from new and must not be
    // touched after the last call.
    void Release() noexcept {
        if (--count_ == 0)
            delete this;
    }
    int Count() const noexcept { return count_; }

private:
    int count_ = 0;
    int* destroyed_;
};

class DerivedCounted final : public Counted {
public:
    using Counted::Counted;
};

TEST(RefPtr, FirstHolderTakesCountFromZeroToOne) {
    int destroyed = 0;
    auto* raw = new Counted(&destroyed);
    EXPECT_EQ(raw->Count(), 0);
    {
        RefPtr<Counted> p(raw);
        EXPECT_EQ(p->Count(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, CopiesAddAndMovesTakeOver) {
    int destroyed = 0;
    RefPtr<Counted> a = MakeRef<Counted>(&destroyed);
    EXPECT_EQ(a->Count(), 1);
    // Count by step from here: the copy makes 2, the move to c leaves 2, a.reset() leaves 1 and
    // clearing c destroys the object.
    RefPtr<Counted> b = a;
    EXPECT_EQ(a->Count(), 2);
    RefPtr<Counted> c = std::move(b);
    EXPECT_EQ(b, nullptr); // NOLINT(bugprone-use-after-move): the moved-from state is checked
    EXPECT_EQ(c->Count(), 2);
    c = a; // assigning the same object keeps the count right
    EXPECT_EQ(a->Count(), 2);
    RefPtr<Counted>& alias = a;
    a = alias; // self-assignment
    EXPECT_EQ(a->Count(), 2);
    a.reset();
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(c->Count(), 1);
    EXPECT_EQ(destroyed, 0);
    c = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, ConvertsFromDerived) {
    int destroyed = 0;
    RefPtr<DerivedCounted> d = MakeRef<DerivedCounted>(&destroyed);
    RefPtr<Counted> copied = d;
    EXPECT_EQ(copied.get(), d.get());
    EXPECT_EQ(d->Count(), 2);
    RefPtr<Counted> moved = std::move(d);
    EXPECT_EQ(d, nullptr); // NOLINT(bugprone-use-after-move): the moved-from state is checked
    EXPECT_EQ(moved->Count(), 2);
    EXPECT_TRUE(moved == copied);
    copied.reset();
    moved.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, ReleaseHandsTheReferenceToTheCaller) {
    int destroyed = 0;
    RefPtr<Counted> p = MakeRef<Counted>(&destroyed);
    // The count stays 1 though no RefPtr holds the object, so without the Release by hand below it
    // would leak.
    Counted* raw = p.release();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(raw->Count(), 1);
    raw->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, SwapExchangesWithoutCounting) {
    int destroyed = 0;
    RefPtr<Counted> a = MakeRef<Counted>(&destroyed);
    RefPtr<Counted> b;
    Counted* raw = a.get();
    a.swap(b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b.get(), raw);
    // raw holds no count; reading through it is valid because b still keeps the object alive.
    EXPECT_EQ(raw->Count(), 1);
}

TEST(RefPtr, NullPointersTestAsNull) {
    RefPtr<Counted> empty;
    RefPtr<Counted> fromNull(nullptr);
    RefPtr<Counted> fromRawNull(static_cast<Counted*>(nullptr));
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(fromNull, nullptr);
    EXPECT_EQ(fromRawNull, nullptr);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty == fromNull);
    int destroyed = 0;
    RefPtr<Counted> p = MakeRef<Counted>(&destroyed);
    EXPECT_TRUE(p);
    EXPECT_FALSE(p == nullptr);
    EXPECT_FALSE(p == empty);
}

} // namespace
} // namespace lattica
