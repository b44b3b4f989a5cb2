/*
 * Looks up resources embedded in the test program by type and name and compares their bytes with
 * fixture files under LATTICA_TEST_DATA_DIR. ResourceBytes runs the whole chain of find, load,
 * lock and size, while ReadFixture gives the expected bytes. The last test registers a table of
 * its own and sees it vanish with the registration object.
 */
#include "lattica/platform/Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace lattica;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a test that needs real
// content has to check for that first.
std::string ReadFixture(const std::string& relativePath) {
    std::ifstream in(std::string(LATTICA_TEST_DATA_DIR) + "/" + relativePath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string ResourceBytes(const ResourceId& type, const ResourceId& name) {
    ResourceHandle handle = FindResource(type, name);
    // The marker keeps a failed look-up apart from an empty resource, which would give an empty
    // string.
    if (!handle)
        return "<missing>";
    const void* data = LockResource(LoadResource(handle));
    return std::string(static_cast<const char*>(data), SizeofResource(handle));
}

} // namespace

TEST(Resources, FindsEmbeddedFilesByTypeAndName) {
    const std::string small = ReadFixture("resources/small.xml");
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(ResourceBytes("XML", "small"), small);
    EXPECT_EQ(ResourceBytes("XML", "MetricAliases"),
              ReadFixture("text/fontconfig-metric-aliases.xml"));
    EXPECT_EQ(ResourceBytes("Text File", "name with spaces"), small);
}

TEST(Resources, StringNamesIgnoreAsciiCase) {
    const std::string small = ReadFixture("resources/small.xml");
    EXPECT_EQ(ResourceBytes("xml", "SMALL"), small);
    EXPECT_EQ(ResourceBytes("Xml", "sMaLl"), small);
    EXPECT_EQ(ResourceBytes("XML", "metricaliases"),
              ReadFixture("text/fontconfig-metric-aliases.xml"));
}

TEST(Resources, IntegerIdentifiersMatchExactly) {
    EXPECT_EQ(ResourceBytes(10, 101), ReadFixture("text/mime-calendar.xml"));
    EXPECT_EQ(ResourceBytes("RCDATA", 7), ReadFixture("resources/small.xml"));
    // "#n" stands for the integer identifier n, as resource look-ups usually allow.
    EXPECT_EQ(ResourceBytes("#10", "#101"), ReadFixture("text/mime-calendar.xml"));
    EXPECT_EQ(FindResource(10, 100), nullptr);
    // An integer identifier never matches a string name of the same digits, nor the reverse.
    EXPECT_EQ(FindResource("10", 101), nullptr);
    EXPECT_EQ(FindResource("RCDATA", "7"), nullptr);
}

TEST(Resources, MissingResourcesGiveNothing) {
    EXPECT_EQ(FindResource("XML", "nothing"), nullptr);
    EXPECT_EQ(FindResource("HTML", "small"), nullptr);
    EXPECT_EQ(FindResource("", ""), nullptr);
    // A null handle from a failed look-up may go on down the chain: loading it gives null and its
    // size is 0.
    EXPECT_EQ(LoadResource(nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr), 0u);
}

TEST(Resources, EmptyFileIsAResourceOfSizeZero) {
    ResourceHandle handle = FindResource("XML", "empty");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SizeofResource(handle), 0u);
    EXPECT_NE(LoadResource(handle), nullptr);
}

TEST(Resources, RegistrationLastsForTheObjectsLifetime) {
    static const unsigned char bytes[] = {'x', 'y'};
    // The entry pairs a string type with the integer name 5, and its size of 2 covers both bytes.
    const ResourceEntry entries[] = {{"Scoped", 0, nullptr, 5, bytes, 2}};
    {
        ResourceRegistration registration(entries, 1);
        EXPECT_EQ(ResourceBytes("scoped", 5), "xy");
    }
    EXPECT_EQ(FindResource("Scoped", 5), nullptr);
}
