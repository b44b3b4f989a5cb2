// Name tables shared between threads; each tree is used by one thread at a time. Run under
// ThreadSanitizer by scripts/test.sh (the Threads* tests).

#include "lattica/Lattica.h"
#include "lattica/nodes/NameTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace lattica;

namespace {

constexpr int kThreads = 8;

std::string Numbered(const char* prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// Runs body(thread) on kThreads threads that start together (GoogleTest's expectations may
// fail on any thread).
template <typename Body> void RunTogether(Body body) {
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// A document with names every thread uses and names of this thread alone, so that the
// shared table grows while other threads read it.
std::string ThreadDocument(int thread, int round) {
    std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root>\r\n";
    for (int i = 0; i < 40; ++i) {
        std::string own = Numbered("t", thread);
        own += "r" + std::to_string(round * 40 + i);
        text += "\t<item id=\"" + std::to_string(i) + "\" " + own + "=\"x\">\r\n\t\t<" + own +
                " shared=\"1\">text &amp; more</" + own + ">\r\n\t</item>\r\n";
    }
    return text + "</root>";
}

} // namespace

TEST(Threads, DocumentsOnTheDefaultTable) {
    RunTogether([](int thread) {
        for (int round = 0; round < 20; ++round) {
            const std::string text = ThreadDocument(thread, round);
            auto doc = NewXmlDocument();
            doc->LoadXML(text);
            const std::string xml = doc->GetXml();
            EXPECT_EQ(xml, text);
            auto root = doc->GetDocumentElement();
            EXPECT_EQ(root->CloneNode(true)->GetXml(), root->GetXml());
            // Through a binary image, which carries the whole shared table as it stands.
            auto loaded = NewXmlDocument();
            loaded->LoadBinaryXML(doc->GetBinaryImage());
            EXPECT_EQ(loaded->GetXml(), xml);
            // Look-ups by name, some of them interning.
            auto item = root->GetChildNodes()->GetItem(0);
            EXPECT_TRUE(item->HasAttribute("id"));
            EXPECT_FALSE(item->HasAttribute(Numbered("absent", thread * 1000 + round)));
            auto built = NewXmlDocument("root");
            built->GetDocumentElement()->SetAttribute(Numbered("built", round), "v");
            EXPECT_THAT(built->GetXml(), testing::HasSubstr(Numbered("built", round)));
        }
    });
}

// Loads of one image on every thread, each document released by another thread: the tables
// share the names they read and each grows alone.
TEST(Threads, TablesOfOneImageOnManyThreads) {
    auto source = NewXmlDocument();
    source->LoadXML(ThreadDocument(0, 0));
    const std::string image = source->GetBinaryImage();
    const std::string xml = source->GetXml();
    std::mutex mutex;
    std::vector<RefPtr<IXmlDocument>> handed(kThreads);
    RunTogether([&](int thread) {
        for (int round = 0; round < 40; ++round) {
            auto doc = NewXmlDocument();
            doc->LoadBinaryXML(image);
            const std::string own = Numbered("own", thread * 1000 + round);
            EXPECT_EQ(doc->GetNameTable()->GetNameID(own), doc->GetNameTable()->GetNameID(own));
            RefPtr<IXmlDocument> previous;
            {
                std::lock_guard<std::mutex> lock(mutex);
                previous = std::exchange(handed[size_t(thread + 1) % kThreads], doc);
            }
            if (!previous)
                continue;
            EXPECT_EQ(previous->GetXml(), xml);
            EXPECT_EQ(
                static_cast<TXmlNameTable*>(previous->GetNameTable()->GetObject())->FindNameID(own),
                -1);
        }
    });
}

TEST(Threads, AgreeOnTheIDsOfOneTable) {
    auto shared = NewXmlNameTable();
    auto* table = static_cast<TXmlNameTable*>(shared->GetObject());
    constexpr int kNames = 3000;
    std::vector<std::vector<int32_t>> seen(kThreads, std::vector<int32_t>(kNames));
    RunTogether([&](int thread) {
        // Each thread goes through the same names from another starting point, and reads
        // back names it did not add.
        for (int k = 0; k < kNames; ++k) {
            const int i = (k + thread * kNames / kThreads) % kNames;
            const std::string name = Numbered("name", i);
            const int32_t id = shared->GetNameID(name);
            seen[static_cast<size_t>(thread)][static_cast<size_t>(i)] = id;
            EXPECT_EQ(table->NameRef(id), name);
            EXPECT_EQ(shared->GetNameByID(id), name);
            EXPECT_FALSE(table->NameRef(table->NameCount() - 1).empty());
        }
    });
    EXPECT_EQ(table->NameCount(), kSpecialNameCount + kNames);
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]) << t;
    std::vector<int32_t> ids = seen[0];
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(ids[static_cast<size_t>(i)], kSpecialNameCount + i);
}

TEST(Threads, SaveTheSharedTableWhileItGrows) {
    auto shared = NewXmlNameTable();
    RunTogether([&](int thread) {
        for (int round = 0; round < 30; ++round) {
            auto doc = NewXmlDocument("root", "1.0", {}, shared.get());
            doc->GetDocumentElement()->SetAttribute(Numbered("a", thread * 100 + round), "v");
            auto loaded = NewXmlDocument();
            loaded->LoadBinaryXML(doc->GetBinaryImage());
            EXPECT_EQ(loaded->GetXml(), doc->GetXml());
        }
    });
}

// Trees built in node stores on every thread at once: most go whole, one node of each thread
// outlives its document and is read, then let go, on another thread.
TEST(Threads, NodeStoresGoOnOtherThreads) {
    std::vector<RefPtr<IXmlNode>> kept(kThreads);
    std::vector<std::string> keptXml(kThreads);
    RunTogether([&](int thread) {
        for (int round = 0; round < 20; ++round) {
            std::string text = ThreadDocument(thread, round);
            text.insert(text.size() - 7, std::string(5000, ' ')); // large enough for a store
            auto doc = NewXmlDocument();
            doc->LoadXML(text);
            if (round == 7) {
                kept[static_cast<size_t>(thread)] =
                    doc->GetDocumentElement()->GetChildNodes()->GetItem(3);
                keptXml[static_cast<size_t>(thread)] = kept[static_cast<size_t>(thread)]->GetXml();
            }
            auto image = NewXmlDocument();
            image->LoadBinaryXML(doc->GetBinaryImage());
        }
    });
    RunTogether([&](int thread) {
        const auto other = static_cast<size_t>((thread + 1) % kThreads);
        RefPtr<IXmlNode> node = std::move(kept[other]);
        EXPECT_EQ(node->GetXml(), keptXml[other]);
        EXPECT_EQ(node->GetAttribute("id", ""), "3");
    });
}
