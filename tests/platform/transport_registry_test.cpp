// The scheme registry behind OpenTransport: which registered factory a path
// reaches, with which options, and which names the registry refuses.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/transport.h"

namespace xtr::platform {
namespace {

// A device that answers only its descriptor; its release tells which factory
// made it.
class FakeTransport : public Transport {
public:
    // The number given here comes back as the descriptor's release, so a test can tell which
    // factory ran without asking the registry. Tests use 1 and 2, leaving 0 free for ReleaseOf to
    // mean that nothing opened.
    explicit FakeTransport(uint16_t release) : release_(release) {}
    bool GetDescriptor(DeviceDescriptor& out) override {
        out = DeviceDescriptor{0x05E3, 0x018A, release_, 0};
        return true;
    }
    bool ControlWrite(uint8_t, uint8_t, const uint8_t*, uint32_t) override { return false; }
    bool ControlRead(uint8_t, uint8_t, uint8_t*, uint32_t) override { return false; }
    bool BulkWrite(const uint8_t*, uint32_t, uint32_t*) override { return false; }
    bool BulkRead(uint8_t*, uint32_t, uint32_t*) override { return false; }

private:
    uint16_t release_;
};

// Shared by both recording factories and overwritten on each call. It is a string of its own, so a
// test can compare it after ReleaseOf has already destroyed the transport.
std::string lastOptions;

std::unique_ptr<Transport> OpenFirst(const char* options) {
    lastOptions = options;
    return std::make_unique<FakeTransport>(1);
}

std::unique_ptr<Transport> OpenSecond(const char* options) {
    lastOptions = options;
    return std::make_unique<FakeTransport>(2);
}

std::unique_ptr<Transport> OpenThrowing(const char*) { throw std::runtime_error("no device"); }

// The release of the device `path` opens; 0 when nothing opens.
uint16_t ReleaseOf(const char* path) {
    std::unique_ptr<Transport> transport = OpenTransport(path);
    if (!transport) return 0;
    DeviceDescriptor descriptor;
    EXPECT_TRUE(transport->GetDescriptor(descriptor));
    return descriptor.release;
}

// One path and its outcome. A null `options` goes with release 0: no factory should run, so there
// is no text to compare.
struct RouteCase {
    const char* path;
    uint16_t release;     // 0: nothing opens
    const char* options;  // what the factory got, when it ran
};

// Every test registers names no other test here uses, so the results do not depend on the order
// the tests run in.
TEST(TransportRegistry, PathsReachTheirSchemesFactoryWithTheTextAfterTheColon) {
    ASSERT_TRUE(RegisterTransportScheme("regtest", OpenFirst));
    ASSERT_TRUE(RegisterTransportScheme("regtest2", OpenSecond));
    const RouteCase cases[] = {
        {"regtest", 1, ""},
        {"regtest:", 1, ""},
        {"regtest:a=1,b=2", 1, "a=1,b=2"},
        {"regtest::x", 1, ":x"},
        {"regtest2", 2, ""},
        {"regtest2:c", 2, "c"},
        // Only the whole scheme name counts.
        {"regtes", 0, nullptr},
        {"regtest3", 0, nullptr},
        {"regtestx:a", 0, nullptr},
        {"Regtest", 0, nullptr},
    };
    for (const RouteCase& c : cases) {
        // Reset before every path, because neighbouring rows expect the same text. "regtest" and
        // "regtest:" both expect "", and without the reset the second could pass on what the first
        // left behind.
        lastOptions = "(not called)";
        EXPECT_EQ(ReleaseOf(c.path), c.release) << c.path;
        if (c.options != nullptr) {
            EXPECT_EQ(lastOptions, c.options) << c.path;
        }
    }
}

TEST(TransportRegistry, RegisteringANameAgainReplacesItsFactory) {
    ASSERT_TRUE(RegisterTransportScheme("regagain", OpenFirst));
    EXPECT_EQ(ReleaseOf("regagain:x"), 1);
    // A name already taken is accepted again and returns true; the same path then gives release 2
    // instead of 1.
    ASSERT_TRUE(RegisterTransportScheme("regagain", OpenSecond));
    EXPECT_EQ(ReleaseOf("regagain:x"), 2);
}

TEST(TransportRegistry, RefusesNamesThatCouldNotMatchAPath) {
    // The two names use different letters, so a lookup of the overlong one cannot succeed by
    // matching the start of the longest one.
    const std::string longest(kMaxSchemeLength, 'q');
    const std::string tooLong(kMaxSchemeLength + 1, 'r');
    EXPECT_FALSE(RegisterTransportScheme(nullptr, OpenFirst));
    EXPECT_FALSE(RegisterTransportScheme("", OpenFirst));
    EXPECT_FALSE(RegisterTransportScheme("reg:colon", OpenFirst));
    EXPECT_FALSE(RegisterTransportScheme(tooLong.c_str(), OpenFirst));
    EXPECT_FALSE(RegisterTransportScheme("regnull", nullptr));
    // A refused registration must also leave no entry behind, so the lookup is tried as well as
    // the return value.
    EXPECT_EQ(ReleaseOf("regnull"), 0);
    EXPECT_EQ(ReleaseOf(tooLong.c_str()), 0);
    EXPECT_TRUE(RegisterTransportScheme(longest.c_str(), OpenSecond));
    EXPECT_EQ(ReleaseOf((longest + ":o").c_str()), 2);
}

TEST(TransportRegistry, AFactoryThatThrowsOpensNothing) {
    ASSERT_TRUE(RegisterTransportScheme("regthrow", OpenThrowing));
    // The exception has to be caught inside OpenTransport and turned into a null result; one that
    // escaped would fail the test.
    EXPECT_EQ(OpenTransport("regthrow"), nullptr);
}

}  // namespace
}  // namespace xtr::platform
