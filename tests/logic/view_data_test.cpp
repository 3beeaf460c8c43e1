// The view-data exchange: request, reply collection, time-out, and what the menu shows.
#include <gtest/gtest.h>

#include "console/console.h"
#include "pc/tick.h"
#include "link/link.h"
#include "tests/logic/fresh_run.h"
#include "tests/scripted_pc.h"

namespace {

// Index in the line of the request's ETB.
int64_t request_end_us() {
    // Returns the time at which the first request's ETB went out, on the scripted clock. The
    // parameter at i - 1 is not compared, so a request for any character set matches. The search
    // starts at 4 because it looks back four bytes.
    auto &l = script::line();
    for (size_t i = 4; i < l.size(); i++)
        if (l[i - 2].byte == 'T' && l[i - 3].byte == 1 && l[i - 4].byte == 4 && l[i].byte == 0x17)
            return l[i].t_us;
    // Marks the test as failed but lets it go on, since a function with a return value cannot use
    // ASSERT.
    ADD_FAILURE() << "no request on the line";
    return 0;
}

} // namespace

TEST(ViewData, ReplyAppearsUnderTheF9LineAndOnlyOnce) {
    fresh();
    script::reply(quick("ABC\x17"));
    script::keys({0x4300, 0x3F00, 0x011B}); // F9, then F5 and ESC for one more menu draw
    f8_ref = 0;
    main_show();
    ASSERT_EQ(f8_ref, 0);
    // A 1 here makes the next main_show perform the exchange while drawing, and main_show sets it
    // back to 0. That is why the third draw below shows an empty row 15.
    f8_ref = 1;
    main_show();
    EXPECT_EQ(f8_ref, 0);
    EXPECT_EQ(script::row(14), "F9.   DSP  TX view data to PC (EOT SOH 'T' ETB)");
    // The closing ETB is kept with the reply and shown with it.
    EXPECT_EQ(script::row(15), "ABC\x17");
    EXPECT_EQ(script::row(16), "-----------------------------------------------------");
    EXPECT_EQ(script::line_bytes(), (std::vector<uint8_t>{4, 1, 'T', '0', 0x17}));
    main_show();
    EXPECT_EQ(script::row(15), "");
}

TEST(ViewData, SilenceGivesReceiveFailAfterEighteenTicksAndNothingElse) {
    fresh();
    f8_ref = 1;
    main_show();
    EXPECT_EQ(script::row(15), "receive fail!");
    EXPECT_EQ(script::row(16), "-----------------------------------------------------");
    int64_t waited = script::now_us() - request_end_us();
    // The upper limit leaves two ticks of room above the eighteen.
    EXPECT_GT(waited, 18 * TICK_US);
    EXPECT_LE(waited, 20 * TICK_US);
}

// Each timed byte is a pause in microseconds, counted from the byte before, and then the byte
// itself.
struct reply_case {
    const char *name;
    std::vector<script::timed_byte> reply;
    const char *shown; // row 15 of the menu
};

class Replies : public testing::TestWithParam<reply_case> {};

TEST_P(Replies, AreCollectedAsTheDisplaySentThem) {
    fresh();
    script::reply(GetParam().reply);
    f8_ref = 1;
    main_show();
    EXPECT_EQ(script::row(15), GetParam().shown);
}

// The two pause cases lie on either side of the limit: 2 ms under eighteen ticks is accepted,
// twenty ticks fail. After a failure the message comes first and the bytes already received follow
// it, so A and B give "receive fail!AB".
INSTANTIATE_TEST_SUITE_P(
    ViewData, Replies,
    testing::Values(reply_case{"nul_is_not_stored",
                               {{1000, 'A'}, {1000, 0}, {1000, 'B'}, {1000, 0x17}},
                               "AB\x17"},
                    reply_case{"pause_just_under_eighteen_ticks_is_fine",
                               {{1000, 'A'}, {18 * TICK_US - 2000, 'B'}, {1000, 0x17}},
                               "AB\x17"},
                    reply_case{"stopping_before_etb_fails_and_keeps_what_came",
                               {{1000, 'A'}, {1000, 'B'}},
                               "receive fail!AB"},
                    reply_case{"pause_of_twenty_ticks_fails",
                               {{1000, 'A'}, {20 * TICK_US, 'B'}},
                               "receive fail!A"}),
    [](const testing::TestParamInfo<reply_case> &i) { return std::string(i.param.name); });

TEST(ViewData, OverlongReplyStoresFortyNineBytesAndDropsTheRestUpToItsEtb) {
    fresh();
    std::string sixty(60, 'x');
    script::reply(quick(sixty + "\x17"));
    // The buffer is longer than the reply may be and filled with 0x55, so a write beyond the end
    // would show. Sixty characters arrive: 49 are stored and the terminating zero takes index 49.
    char buf[TX_DATA_SIZE + 16];
    memset(buf, 0x55, sizeof buf);
    sent_code('T', '0', 0);
    receive_data(buf);
    EXPECT_EQ(strlen(buf), 49u);
    EXPECT_EQ(buf[49], 0);
    EXPECT_EQ(buf[50], 0x55); // nothing written past the reply buffer
    EXPECT_EQ(script::text().find("receive fail!"), std::string::npos);
    // Nothing of the long reply is left for the next exchange.
    script::reply(quick("OK\x17"));
    // If the first call had stopped reading at 49 bytes, the remaining x's would turn up in this
    // reply.
    sent_code('T', '0', 0);
    receive_data(buf);
    EXPECT_STREQ(buf, "OK\x17");
}

TEST(ViewData, EndlessChatterWithoutEtbEndsWithReceiveFail) {
    fresh();
    std::vector<script::timed_byte> chatter;
    // The bytes come too close together for the pause limit to act, so the exchange has to end by
    // some other bound, here within 3 s. The first 49 bytes are still kept.
    for (int i = 0; i < 5000; i++)
        chatter.push_back({5000, 'z'}); // a byte every 5 ms for 25 s
    script::reply(chatter);
    char buf[TX_DATA_SIZE];
    sent_code('T', '0', 0);
    receive_data(buf);
    EXPECT_EQ(strlen(buf), 49u);
    EXPECT_NE(script::text().find("receive fail!"), std::string::npos);
    EXPECT_LT(script::now_us() - request_end_us(), 3'000'000);
}

TEST(StalledLine, SendsGiveUpAndTheProgramStillEnds) {
    fresh();
    script::stall_line(true);
    // A typed character, the F10 fill and an F5 frame each try to send on a line that takes
    // nothing. run() cannot be used, as it expects the start-up frame. No keys left over means
    // that none of the sends hung.
    script::keys({0x1E61, 0x4400, 0x3F00, 0x0231, 0x0332, 0x011B});
    main_run();
    EXPECT_TRUE(script::line().empty());
    EXPECT_EQ(script::keys_left(), 0);
}
