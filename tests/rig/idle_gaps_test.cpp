// The idle-gap queue on a real loop: gaps are told in deadline order, also when one is set
// earlier than the last; setting a gap again moves it, cancelling it keeps it quiet, and a gap
// may set itself again from being told. A holder (the ports' set) waits for the gaps itself:
// nothing goes on the timer while it holds them, and what is left goes there once it lets go.
#include "line/idle_gaps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using std::chrono::milliseconds;

class Named : public IdleGaps::Gap
{
public:
    Named(char letter, std::string &record) : name(letter), told(record) {}
    void elapsed() override
    {
        told += name;
        if (again-- > 0)
            onAgain();
    }

    std::function<void()> onAgain;
    int again = 0;

private:
    char name;
    std::string &told;
};

class IdleGapsTest : public ::testing::Test
{
protected:
    // Runs the loop until no gap is left to tell (every one told or cancelled).
    void runOut()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!gaps.empty() && std::chrono::steady_clock::now() < limit)
            io.run_one_for(milliseconds(100));
    }

    boost::asio::io_context io;
    IdleGaps &gaps = boost::asio::use_service<IdleGaps>(io);
    std::string told;
    const IdleGaps::Deadline now = std::chrono::steady_clock::now();
};

TEST_F(IdleGapsTest, TellsInDeadlineOrderWhateverTheOrderSet)
{
    Named a('a', told), b('b', told), c('c', told), d('d', told);
    gaps.set(a, now + milliseconds(30));
    gaps.set(b, now + milliseconds(10)); // earlier than the last: goes before it
    gaps.set(c, now + milliseconds(20));
    gaps.set(d, now + milliseconds(5));
    gaps.set(d, now + milliseconds(40)); // set again: moves behind the others
    runOut();
    EXPECT_EQ(told, "bcad");
}

TEST_F(IdleGapsTest, ACancelledGapIsNeverTold)
{
    Named a('a', told), b('b', told);
    gaps.set(a, now + milliseconds(5));
    gaps.set(b, now + milliseconds(10));
    gaps.cancel(a);
    gaps.cancel(a); // twice is harmless
    runOut();
    EXPECT_EQ(told, "b");
}

TEST_F(IdleGapsTest, AGapToldMaySetItselfAndOthersAgain)
{
    Named a('a', told), b('b', told);
    a.again = 2;
    a.onAgain = [&]() {
        gaps.set(a, std::chrono::steady_clock::now() + milliseconds(5));
        gaps.set(b, std::chrono::steady_clock::now() + milliseconds(2));
    };
    gaps.set(a, now + milliseconds(5));
    runOut();
    EXPECT_EQ(told, "ababa");
}

TEST_F(IdleGapsTest, HeldGapsWaitForTheirHolderThenForTheTimer)
{
    Named a('a', told), b('b', told);
    gaps.hold();
    gaps.set(a, now + milliseconds(1));
    gaps.set(b, now + milliseconds(20));
    IdleGaps::Deadline first;
    ASSERT_TRUE(gaps.next(first));
    EXPECT_EQ(first, now + milliseconds(1));
    // Nothing on the timer (the loop has no work and returns at once), so a deadline past is
    // told only by the holder.
    io.run_for(milliseconds(10));
    io.restart();
    EXPECT_EQ(told, "");
    gaps.expireDue(now + milliseconds(10));
    EXPECT_EQ(told, "a");
    gaps.release();
    runOut();
    EXPECT_EQ(told, "ab");
    EXPECT_FALSE(gaps.next(first));
}

} // namespace
