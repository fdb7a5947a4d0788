// The idle-gap queue on a real loop: gaps are told in deadline order, also when one is set
// earlier than the last; setting a gap again moves it, cancelling it keeps it quiet, and a gap
// may set itself again from being told.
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

} // namespace
