#include "lamp_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

using lamptest::exchange;
using lamptest::LampSim;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l.substr(l.find(' ') + 1)); // without the time
    return out;
}

// The log once it holds `count` lines (or after five seconds): the lamp writes a request's line after
// it has answered or closed, so the client can be done first.
std::vector<std::string> logged(const LampSim& lamp, size_t count) {
    std::vector<std::string> out = lines(lamp.log());
    for (int i = 0; i < 500 && out.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = lines(lamp.log());
    }
    return out;
}

} // namespace

TEST(LampSim, WritesThenReadsThePatternAndLogsEachRequest) {
    vkr::testing::Machine m;
    LampSim lamp(m, {"--port", "0", "--pattern", "0"});
    ASSERT_GT(lamp.port(), 0);
    EXPECT_EQ(exchange(lamp.port(), "W\x41"), "");
    EXPECT_EQ(exchange(lamp.port(), "R"), "R\x41");
    EXPECT_EQ(exchange(lamp.port(), std::string("W\x90", 2)), "");
    EXPECT_EQ(exchange(lamp.port(), "R"), "R\x90");
    const auto log = logged(lamp, 4);
    ASSERT_EQ(log.size(), 4u) << lamp.log();
    EXPECT_NE(log[0].find(" in 57 41 write pattern 41 lamp1 first lamp2 second lamp3 off sound none"), std::string::npos)
        << log[0];
    EXPECT_EQ(log[0].rfind("127.0.0.1:", 0), 0u) << log[0];
    EXPECT_NE(log[1].find(" in 52 read pattern 41 "), std::string::npos) << log[1];
    EXPECT_NE(log[2].find(" in 57 90 write pattern 90 lamp1 off lamp2 off lamp3 second sound second"),
              std::string::npos)
        << log[2];
    EXPECT_EQ(lamp.stop(), 0);
}

TEST(LampSim, TheModesAnswerAsBrokenLampsDo) {
    struct Case {
        const char* mode;
        std::string write, read;
    } cases[] = {
        {"normal", "", "R\x07"},
        {"one-byte", "", "R"},
        {"garbage", "\xDE\xAD\xBE\xEF", "R\x07"},
        {"close", "", ""},
        {"silent", "timeout", "timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        vkr::testing::Machine m;
        LampSim lamp(m, {"--pattern", "07", "--mode", c.mode});
        ASSERT_GT(lamp.port(), 0);
        EXPECT_EQ(exchange(lamp.port(), "W\x07"), c.write);
        EXPECT_EQ(exchange(lamp.port(), "R"), c.read);
        EXPECT_EQ(logged(lamp, 2).size(), 2u) << lamp.log();
        EXPECT_EQ(lamp.stop(), 0);
    }
}

// A wrong byte, a write cut short and a client that sends nothing are logged and closed; the lamp
// keeps serving.
TEST(LampSim, BadRequestsNeverEndTheServer) {
    vkr::testing::Machine m;
    LampSim lamp(m, {"--pattern", "44"});
    ASSERT_GT(lamp.port(), 0);
    EXPECT_EQ(exchange(lamp.port(), "A"), "");
    EXPECT_EQ(exchange(lamp.port(), "W"), "");
    EXPECT_EQ(exchange(lamp.port(), "R"), "R\x44");
    const auto log = logged(lamp, 3);
    ASSERT_EQ(log.size(), 3u) << lamp.log();
    EXPECT_NE(log[0].find(" in 41 refused pattern 44"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find(" in 57 refused pattern 44"), std::string::npos) << log[1];
    EXPECT_EQ(lamp.stop(), 0);
}

TEST(LampSim, StateAsksARunningLamp) {
    vkr::testing::Machine m;
    LampSim lamp(m, {"--pattern", "0A"});
    ASSERT_GT(lamp.port(), 0);
    auto r = simtest::run(m, "lamp-sim", {"state", "--port", std::to_string(lamp.port())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pattern 0A lamp1 off lamp2 first lamp3 off sound first\n");
    EXPECT_EQ(lamp.stop(), 0);
    r = simtest::run(m, "lamp-sim", {"state", "--port", std::to_string(lamp.port())});
    EXPECT_EQ(r.status, 1);
}

TEST(LampSim, BadCommandLinesAreUsageErrors) {
    vkr::testing::Machine m;
    const std::vector<std::vector<std::string>> bad = {
        {}, {"blink"}, {"serve", "--mode", "loud"}, {"serve", "--pattern", "100"}, {"serve", "--port"},
        {"serve", "--port", "70000"}, {"state"}, {"state", "--port", "x"}};
    for (const auto& args : bad)
        EXPECT_EQ(simtest::run(m, "lamp-sim", args).status, 2) << (args.empty() ? "" : args.back());
}
