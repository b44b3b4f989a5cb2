#include "lattica/platform/Memory.h"

#include "lattica/Lattica.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace lattica;

// What the counters add for a block of the size: its class size, or the size itself in
// unpooled builds; blocks above the classes are not counted.
int64_t Counted(size_t size) {
    if (size > memory::kMaxPooledSize)
        return 0;
    return int64_t(memory::kPooled ? memory::BlockSize(size) : size);
}

uintptr_t PageAddress(const void* block) {
    return reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(memory::kPageSize) - 1);
}

// The resident set of the process, from /proc/self/statm.
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

// The process's anonymous memory backed by huge pages, from /proc/self/smaps_rollup (0 where
// that is unknown).
int64_t HugePageBytes() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string key;
    int64_t kib = 0;
    while (rollup >> key) {
        if (key == "AnonHugePages:" && rollup >> kib)
            return kib << 10;
    }
    return 0;
}

constexpr int64_t kMiB = int64_t(1) << 20;

// What the pools may keep of a released tree: the reserve of a thread and the page each
// class allocates from, and the shared list.
constexpr int64_t kKept =
    int64_t(memory::kReservePages + memory::kSharedFreePages + memory::detail::kClassCount) *
    int64_t(memory::kPageSize);

// A document whose tree takes about 20 times its text (some 160 MB for 150000 records).
std::string MakeDocument(int records) {
    std::string text = "<root>";
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        text += "<record id=\"r" + n + "\" kind=\"plain\"><name>record " + n +
                "</name><value unit=\"m\">12.5</value><empty/></record>";
    }
    return text + "</root>";
}

// Runs f on a thread of its own, whose pools and counters start empty.
template <class F> void OnFreshThread(F f) {
    std::thread(f).join();
}

TEST(Memory, BlocksAreAlignedWritableAndSizedByClass) {
    struct Case {
        size_t size;
        size_t blockSize;
    };
    const Case cases[] = {{0, 16},          {1, 16},
                          {16, 16},         {17, 32},
                          {88, 96},         {104, 112},
                          {256, 256},       {257, 320},
                          {320, 320},       {321, 384},
                          {1024, 1024},     {1025, 1025},
                          {100000, 100000}, {memory::kMapThreshold, memory::kMapThreshold}};
    std::vector<std::pair<void*, size_t>> blocks;
    for (const Case& c : cases) {
        EXPECT_EQ(memory::BlockSize(c.size), c.blockSize) << c.size;
        void* block = memory::Allocate(c.size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << c.size;
        std::memset(block, 0xA5, c.size);
        blocks.emplace_back(block, c.size);
    }
    // No two blocks overlap: each still holds its own bytes after all were written.
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::memset(blocks[i].first, int(i), blocks[i].second);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[i].first);
        for (size_t k = 0; k < blocks[i].second; ++k)
            ASSERT_EQ(bytes[k], i) << "block " << i << " byte " << k;
    }
    for (auto [block, size] : blocks)
        memory::Free(block, size);
    memory::Free(nullptr, 16); // ignored
}

TEST(Memory, CountsPooledBytesAndReusesFreedBlocks) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: every block goes to operator new";
    const int64_t before = memory::ThreadBytesInUse();
    const int64_t globalBefore = memory::BytesInUse();
    memory::ResetThreadPeak();
    void* a = memory::Allocate(40);
    void* b = memory::Allocate(200);
    void* large = memory::Allocate(5000); // not pooled, not counted
    EXPECT_EQ(memory::ThreadBytesInUse() - before, 48 + 208);
    EXPECT_EQ(memory::BytesInUse() - globalBefore, 48 + 208);
    const int64_t slab = int64_t(memory::kSlabSize);
    EXPECT_GE(memory::BytesInSlabs(), slab);
    EXPECT_EQ(memory::BytesInSlabs() % slab, 0);
    void* keep = memory::Allocate(48); // keeps the page of a in use
    memory::Free(a, 40);
    memory::Free(large, 5000);
    EXPECT_EQ(memory::ThreadBytesInUse() - before, 48 + 208);
    EXPECT_EQ(memory::ThreadPeakBytesInUse() - before, 48 + 48 + 208);
    // The freed block is the next one of its class, whatever size in the class is asked.
    void* again = memory::Allocate(33);
    EXPECT_EQ(again, a);
    memory::Free(again, 33);
    memory::Free(keep, 48);
    memory::Free(b, 200);
    EXPECT_EQ(memory::ThreadBytesInUse(), before);
    EXPECT_EQ(memory::BytesInUse(), globalBefore);
    memory::ResetThreadPeak();
    EXPECT_EQ(memory::ThreadPeakBytesInUse(), before);
}

TEST(Memory, ReusingBlocksDoesNotGrowTheSlabs) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build";
    auto churn = [] {
        std::vector<void*> blocks;
        for (int i = 0; i < 20000; ++i)
            blocks.push_back(memory::Allocate(size_t(16 + (i % 7) * 16)));
        for (size_t i = 0; i < blocks.size(); ++i)
            memory::Free(blocks[i], size_t(16 + (i % 7) * 16));
    };
    churn();
    const int64_t slabs = memory::BytesInSlabs();
    for (int round = 0; round < 5; ++round)
        churn();
    EXPECT_EQ(memory::BytesInSlabs(), slabs);
}

TEST(Memory, EmptiedPagesStartOver) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build";
    // On a fresh thread the blocks of a class are laid out in order; once all came back,
    // in whatever order, the next ones are laid out in the same order again.
    std::thread([] {
        constexpr int kCount = 500;
        std::vector<char*> first;
        for (int i = 0; i < kCount; ++i)
            first.push_back(static_cast<char*>(memory::Allocate(80)));
        for (int i = 1; i < kCount; ++i)
            EXPECT_EQ(first[size_t(i)] - first[size_t(i) - 1], 80) << i;
        for (int i = 0; i < kCount; ++i)
            memory::Free(first[size_t((i * 7) % kCount)], 80);
        for (int i = 0; i < kCount; ++i) {
            void* block = memory::Allocate(80);
            EXPECT_EQ(block, first[size_t(i)]) << i;
        }
        for (char* block : first)
            memory::Free(block, 80);
        EXPECT_EQ(memory::ThreadBytesInUse(), 0);
    }).join();
}

TEST(Memory, BlocksFreedByAConsumerThreadAreUsedAgain) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build";
    // This thread makes, a live consumer frees: the blocks come back to this thread in
    // batches, so making as many again needs no new slab.
    constexpr int kCount = 20000;
    auto make = [] {
        std::vector<void*> blocks;
        for (int i = 0; i < kCount; ++i)
            blocks.push_back(memory::Allocate(64));
        return blocks;
    };
    std::vector<void*> first = make();
    std::promise<void> freed, done;
    std::thread consumer([&] {
        for (void* block : first)
            memory::Free(block, 64);
        freed.set_value();
        done.get_future().wait(); // stays alive: nothing is handed over at its exit
    });
    freed.get_future().wait();
    const int64_t slabs = memory::BytesInSlabs();
    std::vector<void*> second = make();
    EXPECT_EQ(memory::BytesInSlabs(), slabs);
    done.set_value();
    consumer.join();
    for (void* block : second)
        memory::Free(block, 64);
}

TEST(Memory, BlocksCrossThreadsAndOutliveTheirThread) {
    const int64_t globalBefore = memory::BytesInUse();
    // Made on a thread that ends, freed here.
    std::vector<void*> made;
    std::thread maker([&made] {
        for (int i = 0; i < 1000; ++i) {
            void* block = memory::Allocate(64);
            std::memset(block, i & 0xFF, 64);
            made.push_back(block);
        }
    });
    maker.join();
    if (memory::kPooled) {
        EXPECT_EQ(memory::BytesInUse() - globalBefore, 1000 * 64);
    }
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(made[i])[63], i & 0xFF);
        memory::Free(made[i], 64);
    }
    EXPECT_EQ(memory::BytesInUse(), globalBefore);

    // Made here, freed on a thread that ends; then used again on other threads.
    std::vector<void*> mine;
    for (int i = 0; i < 1000; ++i)
        mine.push_back(memory::Allocate(96));
    std::thread freer([&mine] {
        for (void* block : mine)
            memory::Free(block, 96);
    });
    freer.join();
    EXPECT_EQ(memory::BytesInUse(), globalBefore);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 5000; ++i) {
                blocks.push_back(memory::Allocate(96));
                std::memset(blocks.back(), 0, 96);
            }
            for (void* block : blocks)
                memory::Free(block, 96);
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(memory::BytesInUse(), globalBefore);
}

TEST(Memory, CountsEverySizeAtItsBlockSize) {
    // Sizes known only at run time take the class from a table, constant ones compute it.
    const int64_t before = memory::ThreadBytesInUse();
    for (size_t size = 0; size <= memory::kMaxPooledSize + 80; ++size) {
        void* block = memory::Allocate(size);
        ASSERT_EQ(memory::ThreadBytesInUse() - before, Counted(size)) << size;
        std::memset(block, 0x5A, size);
        memory::Free(block, size);
        ASSERT_EQ(memory::ThreadBytesInUse(), before) << size;
    }
}

TEST(Memory, PeakIsTheHighestCountSinceTheLastReset) {
    enum Op { Make, Drop, Reset };
    struct Step {
        Op op;
        size_t value;        // Make: the size; Drop: which live block (in the order made)
        int64_t inUse, peak; // expected afterwards, in bytes of the sizes below
    };
    const int64_t s100 = Counted(100), s40 = Counted(40), s1000 = Counted(1000), s16 = Counted(16);
    const Step steps[] = {
        {Make, 100, s100, s100},
        {Make, 100, 2 * s100, 2 * s100}, // read while rising: no block came back yet
        {Drop, 1, s100, 2 * s100},       // its page stays in use
        {Make, 40, s100 + s40, 2 * s100},
        {Make, 1000, s100 + s40 + s1000, s100 + s40 + s1000},
        {Make, 5000, s100 + s40 + s1000, s100 + s40 + s1000}, // not pooled
        {Drop, 2, s100 + s40, s100 + s40 + s1000},            // the only block of its page
        {Reset, 0, s100 + s40, s100 + s40},
        {Make, 16, s100 + s40 + s16, s100 + s40 + s16},
        {Drop, 0, s40 + s16, s100 + s40 + s16},
        {Drop, 2, s40, s100 + s40 + s16},
        {Drop, 0, 0, s100 + s40 + s16},
        {Drop, 0, 0, s100 + s40 + s16},
        {Reset, 0, 0, 0},
    };
    OnFreshThread([&] {
        std::vector<std::pair<void*, size_t>> live;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE(i);
            if (step.op == Make) {
                live.emplace_back(memory::Allocate(step.value), step.value);
            } else if (step.op == Drop) {
                auto [block, size] = live[step.value];
                live.erase(live.begin() + std::ptrdiff_t(step.value));
                memory::Free(block, size);
            } else {
                memory::ResetThreadPeak();
            }
            EXPECT_EQ(memory::ThreadBytesInUse(), step.inUse);
            EXPECT_EQ(memory::ThreadPeakBytesInUse(), step.peak);
        }
        EXPECT_TRUE(live.empty());
    });
}

TEST(Memory, FullPagesTakeFreedBlocksBackAndEmptyPagesServeOtherClasses) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build";
    OnFreshThread([] {
        constexpr size_t kSize = 1024;
        // Fill the first page of the class and start a second one.
        std::vector<void*> first;
        void* second = nullptr;
        while (!second) {
            void* block = memory::Allocate(kSize);
            if (!first.empty() && PageAddress(block) != PageAddress(first[0]))
                second = block;
            else
                first.push_back(block);
        }
        ASSERT_GT(first.size(), 10u);
        // Two blocks come back to the full page: once the second page is full too, the
        // class takes them again, the last one freed first, before any new page.
        memory::Free(first[5], kSize);
        memory::Free(first[9], kSize);
        std::vector<void*> rest{second};
        for (size_t i = 1; i < first.size(); ++i) {
            rest.push_back(memory::Allocate(kSize));
            ASSERT_EQ(PageAddress(rest.back()), PageAddress(second)) << i;
        }
        EXPECT_EQ(memory::Allocate(kSize), first[9]);
        EXPECT_EQ(memory::Allocate(kSize), first[5]);
        rest.push_back(memory::Allocate(kSize)); // on a new page
        EXPECT_NE(PageAddress(rest.back()), PageAddress(first[0]));
        EXPECT_NE(PageAddress(rest.back()), PageAddress(second));

        // Every block of the first page comes back: the page serves another class, laid
        // out from its start, and the first class fills its pages without it.
        for (size_t i = 0; i < first.size(); ++i)
            memory::Free(first[(i * 7) % first.size()], kSize);
        void* other = memory::Allocate(48);
        EXPECT_EQ(other, first[0]);
        for (size_t i = 0; i < first.size(); ++i) {
            rest.push_back(memory::Allocate(kSize));
            ASSERT_NE(PageAddress(rest.back()), PageAddress(first[0])) << i;
        }
        memory::Free(other, 48);
        for (void* block : rest)
            memory::Free(block, kSize);
        EXPECT_EQ(memory::ThreadBytesInUse(), 0);
    });
}

// Made on a thread before its first block, so it is destroyed after the thread's pools
// were handed over: what it allocates then must still work.
struct LateUser {
    void* kept = nullptr;
    std::vector<void*>* out = nullptr;
    ~LateUser() {
        void* block = memory::Allocate(64);
        std::memset(block, 0x11, 64);
        memory::Free(block, 64);
        if (out) {
            void* late = memory::Allocate(64);
            std::memset(late, 0x22, 64);
            out->push_back(late);
        }
    }
};

thread_local LateUser tLateUser;

TEST(Memory, ThreadLocalObjectsAllocateAfterTheirThreadRetired) {
    const int64_t globalBefore = memory::BytesInUse();
    std::vector<void*> made;
    OnFreshThread([&made] {
        tLateUser.out = &made;
        memory::Free(memory::Allocate(64), 64);
    });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char*>(made[0])[63], 0x22);
    memory::Free(made[0], 64);
    // The late block was counted on no thread but freed here.
    EXPECT_EQ(memory::BytesInUse() - globalBefore, -Counted(64));
}

} // namespace

namespace {

TEST(Memory, ReleasedTreeGivesItsMemoryBack) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    // Large enough for a tree of more than 100 MiB even when earlier tests left free pages
    // that the load takes first.
    const std::string text = MakeDocument(250000);
    OnFreshThread([&text] {
        const int64_t before = ResidentBytes();
        const int64_t pagesBefore = memory::BytesInPages();
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->LoadXML(text);
        const int64_t tree = ResidentBytes() - before;
        ASSERT_GT(tree, 100 * kMiB);
        document.reset();
        const int64_t after = ResidentBytes();
        EXPECT_LE(after - before, kKept + tree / 10)
            << "before " << before / kMiB << " MiB, tree " << tree / kMiB << " MiB, after "
            << after / kMiB << " MiB";
        EXPECT_LE(memory::BytesInPages() - pagesBefore, kKept);
    });
}

TEST(Memory, AnotherThreadsLoadReusesReleasedPages) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    const std::string text = MakeDocument(100000);
    const int64_t before = ResidentBytes();
    int64_t firstPeak = 0;
    std::promise<void> released, done;
    // The first thread stays alive: its free pages are not kept from the others.
    std::thread first([&] {
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->LoadXML(text);
        firstPeak = ResidentBytes() - before;
        document.reset();
        released.set_value();
        done.get_future().wait();
    });
    released.get_future().wait();
    const int64_t slabs = memory::BytesInSlabs();
    OnFreshThread([&] {
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->LoadXML(text);
        const int64_t secondPeak = ResidentBytes() - before;
        EXPECT_LE(secondPeak, firstPeak + firstPeak / 10)
            << "first " << firstPeak / kMiB << " MiB, second " << secondPeak / kMiB << " MiB";
        EXPECT_EQ(document->GetDocumentElement()->GetChildNodes()->GetCount(), 100000);
    });
    // The second load took the pages of the first, save those the first thread keeps.
    EXPECT_LE(memory::BytesInSlabs() - slabs, kKept + int64_t(memory::kSlabSize));
    done.set_value();
    first.join();
}

TEST(Memory, TreeReleasedOnAnotherThreadGoesBackToItsPages) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    const std::string text = MakeDocument(20000);
    const int64_t inUseBefore = memory::BytesInUse();
    RefPtr<IXmlDocument> document;
    std::string expected;
    int64_t loadedPages = 0;
    std::promise<void> loaded, released;
    std::thread maker([&] {
        document = NewXmlDocument();
        document->LoadXML(text);
        expected = document->GetXml();
        loadedPages = memory::BytesInPages();
        loaded.set_value();
        released.get_future().wait();
        // Running out of room takes back what the other thread returned, so the next tree
        // is laid out in the same pages.
        RefPtr<IXmlDocument> again = NewXmlDocument();
        again->LoadXML(text);
        EXPECT_LE(memory::BytesInPages() - loadedPages, 20 * int64_t(memory::kPageSize));
        EXPECT_EQ(again->GetXml(), expected);
    });
    loaded.get_future().wait();
    EXPECT_EQ(document->GetXml(), expected);
    document.reset(); // on this thread, while the maker lives
    EXPECT_EQ(memory::BytesInUse(), inUseBefore);
    released.set_value();
    maker.join();
    EXPECT_EQ(memory::BytesInUse(), inUseBefore);
}

TEST(Memory, PageWithABlockInUseStays) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    OnFreshThread([] {
        constexpr size_t kSize = 64;
        // More pages than the reserve and the shared list keep.
        constexpr size_t kPages = memory::kReservePages + memory::kSharedFreePages + 100;
        // Fill kPages pages; keep the first block of each.
        std::vector<void*> kept, rest;
        while (kept.size() < kPages) {
            void* block = memory::Allocate(kSize);
            if (kept.empty() || PageAddress(block) != PageAddress(kept.back())) {
                std::memset(block, 0xA7, kSize);
                kept.push_back(block);
            } else {
                rest.push_back(block);
            }
        }
        const int64_t full = memory::BytesInPages();
        for (void* block : rest)
            memory::Free(block, kSize);
        EXPECT_EQ(memory::BytesInPages(), full);
        // The pages take blocks again before any other page is used.
        for (void*& block : rest) {
            block = memory::Allocate(kSize);
            std::memset(block, 0x3C, kSize);
        }
        EXPECT_EQ(memory::BytesInPages(), full);
        for (void* block : rest)
            memory::Free(block, kSize);
        for (void* block : kept)
            ASSERT_EQ(static_cast<unsigned char*>(block)[kSize - 1], 0xA7);
        // The last block of each page goes: all but the class's current page, the reserve
        // and the shared list's go back to the system.
        for (void* block : kept)
            memory::Free(block, kSize);
        EXPECT_GE(full - memory::BytesInPages(),
                  int64_t(kPages - memory::kReservePages - memory::kSharedFreePages - 1) *
                      int64_t(memory::kPageSize));
    });
}

TEST(Memory, SlabsBackedByHugePagesGoBackWhole) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    OnFreshThread([] {
        constexpr size_t kSize = 1024;
        constexpr int64_t kFilled = 128 * kMiB;
        const int64_t residentBefore = ResidentBytes();
        const int64_t hugeBefore = HugePageBytes();
        std::vector<void*> blocks;
        for (int64_t bytes = 0; bytes < kFilled; bytes += kSize) {
            blocks.push_back(memory::Allocate(kSize));
            std::memset(blocks.back(), 0x6B, kSize);
        }
        const int64_t huge = HugePageBytes() - hugeBefore;
        if (huge == 0) {
            for (void* block : blocks)
                memory::Free(block, kSize);
            GTEST_SKIP() << "no transparent huge pages here";
        }
        const int64_t resident = ResidentBytes() - residentBefore;
        for (void* block : blocks)
            memory::Free(block, kSize);
        // All but what the pools keep goes back, in whole huge pages.
        EXPECT_LE(ResidentBytes() - residentBefore, kKept + resident / 10)
            << "filled " << resident / kMiB << " MiB";
        EXPECT_LE(HugePageBytes() - hugeBefore, kKept + huge / 10)
            << "huge pages " << huge / kMiB << " MiB";
    });
}

TEST(Memory, LargeBlocksGoBackToTheSystem) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    // A large block of the C library's, once freed, raises its bound for blocks it maps on
    // their own (as reading a file into a string does): below that it keeps what is freed.
    {
        auto* large = static_cast<volatile char*>(std::malloc(24 * kMiB));
        ASSERT_NE(large, nullptr);
        large[0] = 1;
        std::free(const_cast<char*>(large));
    }
    // Blocks as large as the child list of an element with a few hundred thousand children.
    const int64_t before = ResidentBytes();
    std::vector<void*> blocks;
    for (size_t size = memory::kMapThreshold; size <= 32 * memory::kMapThreshold; size *= 2) {
        blocks.push_back(memory::Allocate(size));
        std::memset(blocks.back(), 0x5A, size);
    }
    EXPECT_GT(ResidentBytes() - before, 15 * kMiB);
    for (size_t i = 0; i < blocks.size(); ++i)
        memory::Free(blocks[i], memory::kMapThreshold << i);
    EXPECT_LT(ResidentBytes() - before, kMiB);
}

TEST(Memory, EndedThreadsLeaveNoPagesBehind) {
    if (!memory::kPooled)
        GTEST_SKIP() << "unpooled build: the pools are off";
    // Each thread empties more pages than it keeps and holds its reserve until it ends;
    // then the next thread takes them.
    const int64_t slabs = memory::BytesInSlabs();
    for (int t = 0; t < 40; ++t) {
        OnFreshThread([] {
            std::vector<void*> blocks;
            for (size_t i = 0; i < 2 * memory::kReservePages * memory::kPageSize / 512; ++i)
                blocks.push_back(memory::Allocate(512));
            for (void* block : blocks)
                memory::Free(block, 512);
        });
    }
    EXPECT_LE(memory::BytesInSlabs() - slabs, 3 * int64_t(memory::kSlabSize));
}

} // namespace

namespace {

// Arena pages and chunks: their blocks answer their arena, Free leaves them alone, and they
// go back once given back (chunks with the last chunk of their page).
TEST(Memory, ArenaPagesAndChunksKnowTheirArena) {
    int arenaA = 0;
    int arenaB = 0;
    const int64_t inUse = memory::ThreadBytesInUse();
    const int64_t pages = memory::BytesInPages();
    void* page = memory::AllocateArenaPage(&arenaA);
    std::vector<void*> chunks;
    for (size_t i = 0; i < 3 * memory::kPageSize / memory::kArenaChunkSize; ++i) {
        chunks.push_back(memory::AllocateArenaChunk(i % 2 ? &arenaA : &arenaB));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(chunks.back()) % memory::kArenaChunkSize, 0u);
        std::memset(chunks.back(), 0x5A, memory::kArenaChunkSize);
    }
    char* inPage = static_cast<char*>(page) + memory::kPageSize - 64;
    EXPECT_EQ(memory::ArenaOf(inPage), &arenaA);
    memory::Free(inPage, 64); // ignored
    for (size_t i = 0; i < chunks.size(); ++i) {
        char* inChunk = static_cast<char*>(chunks[i]) + memory::kArenaChunkSize - 16;
        EXPECT_EQ(memory::ArenaOf(inChunk), i % 2 ? &arenaA : &arenaB);
        memory::Free(inChunk, 16);
    }
    void* block = memory::Allocate(64);
    EXPECT_EQ(memory::ArenaOf(block), nullptr);
    memory::Free(block, 64);
    memory::SetArenaOf(chunks[0], &arenaA);
    EXPECT_EQ(memory::ArenaOf(chunks[0]), &arenaA);
    // Unpooled builds give each chunk a page of its own.
    const size_t chunkBytes = memory::kPooled ? memory::kArenaChunkSize : memory::kPageSize;
    EXPECT_EQ(memory::ThreadBytesInUse() - inUse,
              int64_t(memory::kPageSize + chunks.size() * chunkBytes));
    // Given back out of order: the chunk pages empty only at their last chunk.
    for (size_t i = 0; i < chunks.size(); i += 2)
        memory::FreeArenaChunk(chunks[i]);
    for (size_t i = 1; i < chunks.size(); i += 2)
        memory::FreeArenaChunk(chunks[i]);
    memory::FreeArenaPage(page);
    EXPECT_EQ(memory::ThreadBytesInUse(), inUse);
    // The pages went back to the pool: as many chunks again take no new page.
    const int64_t pagesAfter = memory::BytesInPages();
    for (void*& chunk : chunks)
        chunk = memory::AllocateArenaChunk(&arenaA);
    EXPECT_EQ(memory::BytesInPages(), pagesAfter);
    for (void* chunk : chunks)
        memory::FreeArenaChunk(chunk);
    EXPECT_GE(pagesAfter, pages);
}

} // namespace
