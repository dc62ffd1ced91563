#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}
}  // namespace

// Whatever path an owner takes (scope end, move, reset, release), each
// descriptor is closed exactly once: a second close could end a descriptor
// that another part of the program has since been given the same number.
TEST(UniqueFdTest, EveryPathClosesOnceOrHandsOver)
{
    UniqueFd r, w;
    ASSERT_TRUE(UniqueFd::makePipe(&r, &w, O_CLOEXEC));
    const int readNumber = r.get();
    const int writeNumber = w.get();
    EXPECT_TRUE(::fcntl(readNumber, F_GETFD) & FD_CLOEXEC);

    {
        UniqueFd moved(std::move(r));
        EXPECT_FALSE(r.isValid());
        EXPECT_EQ(moved.get(), readNumber);
        EXPECT_TRUE(isOpen(readNumber));
    }
    EXPECT_FALSE(isOpen(readNumber)) << "the moved-to owner did not close it";

    UniqueFd other;
    other = std::move(w);
    EXPECT_EQ(other.get(), writeNumber);
    other = std::move(other);  // to itself: still held
    EXPECT_TRUE(isOpen(writeNumber));

    const int released = other.release();
    EXPECT_FALSE(other.isValid());
    EXPECT_TRUE(isOpen(released)) << "release closed what it gave up";

    UniqueFd holder(released);
    const int extra = ::dup(released);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(holder.reset(extra));  // takes the new one, closes the old
    EXPECT_FALSE(isOpen(released));
    EXPECT_TRUE(isOpen(extra));
    holder.reset();
    EXPECT_FALSE(isOpen(extra));
    EXPECT_TRUE(holder.reset());  // nothing held: nothing to close
}

TEST(UniqueFdTest, AFailedOpenHoldsNothing)
{
    const UniqueFd none(::open("/nonexistent/lumora", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(bool(none));
    EXPECT_EQ(none.get(), -1);
    EXPECT_FALSE(UniqueFd(-7).isValid());
}
