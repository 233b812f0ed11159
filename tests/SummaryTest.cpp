#include "Summary.h"

#include <gtest/gtest.h>

namespace {

// Answer times are kept as a histogram, finer for quick answers: the median and the worst
// must still come out as a user would compute them from the times themselves.
TEST(Summary, MedianAndWorstAnswerTimeFromTheHistogram) {
    struct Case {
        std::vector<double> ms;
        double median, tolerance, worst;
    };
    for (const Case& c : {Case{{12.0}, 12.0, 0.1, 12.0},
                          Case{{10, 20, 30, 40, 500}, 30, 0.1, 500},
                          Case{{1, 2, 250, 260, 270}, 250, 1, 270},
                          Case{{2000, 3000, 4000}, 3000, 10, 4000}}) {
        Summary summary;
        for (double ms : c.ms) summary.answerTime(0x94, ms / 1000);
        const Summary::AnswerTimes times = summary.answerTimes(0x94);
        EXPECT_EQ(times.count, c.ms.size());
        EXPECT_NEAR(times.medianMs, c.median, c.tolerance) << c.ms.size() << " answers";
        EXPECT_DOUBLE_EQ(times.worstMs, c.worst);
        EXPECT_EQ(summary.answerTimes(0xE0).count, 0u) << "times of one address only";
    }
}

}  // namespace
