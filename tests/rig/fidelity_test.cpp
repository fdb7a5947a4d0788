// How an emulated reply compares with the real unit's: each aspect on a table of replies, the
// value the unit's reply feeds the image with, and the report replay prints from them.
#include "core/fidelity.h"
#include "record/fidelity_report.h"

#include <gtest/gtest.h>

namespace {

using fidelity::Answer;

// One row of the comparison table. The test joins the names of all differing aspects and compares
// the result with `differs`, so a row claims that this aspect differs and also that no other does.
struct Case {
    Answer emulation;
    Answer unit;
    bool fed;
    const char *differs; // the aspect that differs, or ""
};

TEST(Fidelity, EachAspectOnATableOfReplies)
{
    const Answer none;
    const Case cases[] = {
  // Digits and signs are placeholders; width and terminator are the form.
        {{true, "+25.3 C$\r\n"},    {true, "-12.3 C$\r\n"},    false, ""        },
        {{true, "2.5 Bar$\r\n"},    {true, "2.50 Bar$\r\n"},   true,  "form"    },
        {{true, "+25.3 C$\r\n"},    {true, "+25.3 C$\n"},      true,  "form"    },
        {{true, "12.3 L/min$\r\n"}, {true, "12.3 l/min$\r\n"}, false, "form"    },
        {{true, "$\r\n"},           none,                      true,  "answered"},
        {none,                      {true, "$\r\n"},           false, "answered"},
        {none,                      none,                      true,  ""        },
 // Values compare only once the image was fed from the unit.
        {{true, "+25.3 C$\r\n"},    {true, "+21.4 C$\r\n"},    false, ""        },
        {{true, "+25.3 C$\r\n"},    {true, "+21.4 C$\r\n"},    true,  "value"   },
        {{true, "+21.4 C$\r\n"},    {true, "+21.4 C$\r\n"},    true,  ""        },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.emulation.reply + " / " + c.unit.reply);
        const fidelity::Comparison result = fidelity::compare(c.emulation, c.unit, c.fed);
        // Names are joined in index order with no separator, so a second, unexpected aspect
        // lengthens the string and fails the row instead of passing unnoticed.
        std::string differs;
        for (int aspect = 0; aspect < fidelity::AspectCount; ++aspect)
            if (result.differs[aspect])
                differs += fidelity::aspectNames[aspect];
        EXPECT_EQ(differs, c.differs);
        EXPECT_EQ(result.any(), !differs.empty());
    }
    // The form keeps unit, width and terminator but turns each digit into 9 and the minus into a
    // plus. That is why -12.3 and +25.3 agree in form, while 2.5 (9.9) and 2.50 (9.99) do not.
    EXPECT_EQ(fidelity::formOf("-12.3 C$\r\n"), "+99.9 C$\r\n");
    // Index 0 is the form aspect. Its text quotes the unit's reply first, although compare takes
    // the emulation's first.
    EXPECT_EQ(fidelity::compare({true, "2.5 Bar$\r\n"}, {true, "2.50 Bar$\r\n"}, true).words[0],
              "the unit's \"2.50 Bar$\\r\\n\", the emulation's \"2.5 Bar$\\r\\n\"");
}

TEST(Fidelity, AWholeReplyOfAReadingFeedsItsWord)
{
    // `word` and `value` are read only where `feeds` is true; the zeros in the other rows are
    // fillers.
    struct Feed {
        const char *chunk;
        const char *reply;
        bool feeds;
        int word;
        int value;
    };
    // Values are tenths in a 16-bit word, negatives in two's complement: -4.1 becomes -41, stored
    // as 65536 - 41 = 65495, and 2.50 becomes 25.
    const Feed feeds[] = {
        {"RTV1\r\n",      "+21.4 C$\r\n",    true,  2,  214  },
        {"RTI1\r\n",      "-4.1 C$\r\n",     true,  0,  65495},
        {"RPV1\r\n",      "2.50 Bar$\r\n",   true,  4,  25   },
        {"RFV1\r\n",      "12.3 L/min$\r\n", true,  6,  123  },
        {"RTS1\r\n",      "+30.0 C$\r\n",    true,  21, 300  },
        {"RTI1\r\n",      "+2",              false, 0,  0    }, // cut off by a pause
        {"SET1 30.0\r\n", "$\r\n",           false, 0,  0    },
        {"RTV1\r\n",      "ERR$\r\n",        false, 0,  0    },
        {"rtv1\r\n",      "+21.4 C$\r\n",    false, 0,  0    },
    };
    for (const Feed &f : feeds) {
        SCOPED_TRACE(std::string(f.chunk) + f.reply);
        // Starts with an area and numbers that no feeding row expects, so the checks below pass
        // only if valueOf sets all three.
        ImageChange change{ImageChange::Flag, -1, -1};
        ASSERT_EQ(fidelity::valueOf(f.chunk, f.reply, change), f.feeds);
        if (!f.feeds)
            continue;
        EXPECT_EQ(change.area, ImageChange::Word);
        EXPECT_EQ(change.index, f.word);
        EXPECT_EQ(change.value, f.value);
    }
}

TEST(Fidelity, TheReportCountsByCommandAndNamesTheFirstOfEachKind)
{
    FidelityReport report;
    EXPECT_TRUE(report.empty());
    // Nothing from the unit has fed the image yet, so 25.3 against 21.0 is not counted as a value.
    // This reply feeds it, and the next RTV1 is compared: 21.0 against 21.4, hence 0/1 in the
    // value column.
    report.add(3, "unit", "RTV1\r\n", {true, "+25.3 C$\r\n"}, {true, "+21.0 C$\r\n"});
    report.add(5, "unit", "RTV1\r\n", {true, "+21.0 C$\r\n"}, {true, "+21.4 C$\r\n"});
    EXPECT_EQ(report.status(), 0) << "only a value differs";
    report.add(7, "unit", "RPV1\r\n", {true, "2.5 Bar$\r\n"}, {true, "2.50 Bar$\r\n"});
    report.add(9, "unit", "RPV1\r\n", {true, "2.5 Bar$\r\n"}, {true, "2.5 Bar$\r\n"});
    // The empty Answer means the unit stayed silent. With one side missing, form and value have
    // nothing to compare and show "-", while answered counts 0/1.
    report.add(11, "unit", "RFV1\r\n", {true, "12.3 L/min$\r\n"}, {});
    EXPECT_EQ(report.status(), 1);
    EXPECT_EQ(report.text(),
              "fidelity against the unit (agreed/compared):\n"
              "command          form   answered      value\n"
              "RFV1                -        0/1          -\n"
              "RPV1              1/2        2/2        1/1\n"
              "RTV1              2/2        2/2        0/1\n"
              "first form difference, line 7: instrument \"unit\", \"RPV1\\r\\n\": the unit's "
              "\"2.50 Bar$\\r\\n\", the emulation's \"2.5 Bar$\\r\\n\"\n"
              "first answered difference, line 11: instrument \"unit\", \"RFV1\\r\\n\": the "
              "emulation answered \"12.3 L/min$\\r\\n\", the unit did not\n"
              "first value difference, line 5: instrument \"unit\", \"RTV1\\r\\n\": the unit's "
              "\"+21.4 C$\\r\\n\", the emulation's \"+21.0 C$\\r\\n\"\n");
}

} // namespace
