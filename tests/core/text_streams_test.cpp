/*
 * The tests cover copying text line by line with a chosen line end, and asking whether a stream's
 * put position is at its start. Two small stream buffers supply conditions that string streams
 * don't: a read error in the middle of a line and a stream without positions. A normal end of
 * input and a failure must stay distinct, because the first still writes a final line end and the
 * second does not.
 */
#include "core/text_streams.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace {

std::string copy(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    kst::copy_lines(in, out, "\r\n");
    return out.str();
}

TEST(CopyLines, LineEndsAndTheFinalNewline) {
    EXPECT_EQ(copy("a\nb"), "a\r\nb\r\n");
    // The text after the last newline counts as a line even when empty, so a closing newline
    // yields one more line end.
    EXPECT_EQ(copy("a\nb\n"), "a\r\nb\r\n\r\n");
    EXPECT_EQ(copy(""), "\r\n");
    EXPECT_EQ(copy("\n\n"), "\r\n\r\n\r\n");
    // Lines are split at the newline alone; the carriage return before it stays as text.
    EXPECT_EQ(copy("x\r\ny"), "x\r\r\ny\r\n");
}

TEST(CopyLines, CustomLineEnd) {
    std::istringstream in("1\n2");
    std::ostringstream out;
    kst::copy_lines(in, out, ";");
    EXPECT_EQ(out.str(), "1;2;");
}

TEST(CopyLines, LongLinesAreCopiedWholeAndTheCopyEnds) {
    const std::string longest(2047, 'a');
    const std::string longer(5000, 'b');
    EXPECT_EQ(copy(longest + "\nz"), longest + "\r\nz\r\n");
    EXPECT_EQ(copy(longer + "\n" + longer), longer + "\r\n" + longer + "\r\n");
}

// A stream buffer that hands out some text, then reports a read error instead of the end.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {
        // The read area points into the member, not the parameter, so it stays valid while the
        // buffer lives and is not moved.
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    // Called once the text is used up. The input stream catches the exception and sets badbit, as
    // its exception mask is empty.
    int_type underflow() override { throw std::ios_base::failure("device error"); }

private:
    std::string text_;
};

TEST(CopyLines, StopsOnAStreamThatFailsBeforeItsEnd) {
    FailingBuffer buffer("one\ntwo");
    std::istream in(&buffer);
    std::ostringstream out;
    kst::copy_lines(in, out, "\n");
    // "two" was read without reaching a newline or the end of input, so it is not written.
    EXPECT_EQ(out.str(), "one\n");
    EXPECT_TRUE(in.bad());
}

TEST(CopyLines, StopsOnAStreamAlreadyFailed) {
    std::istringstream in("text");
    in.setstate(std::ios_base::failbit);
    std::ostringstream out;
    kst::copy_lines(in, out, "\n");
    // Not even a line end is written, whereas an empty but good stream gives one.
    EXPECT_EQ(out.str(), "");
}

TEST(IsAtOutputStart, ComparesThePutPositionAndRestoresIt) {
    std::stringstream stream;
    EXPECT_TRUE(kst::is_at_output_start(stream));
    stream << "abc";
    EXPECT_FALSE(kst::is_at_output_start(stream));
    stream << "d";
    EXPECT_EQ(stream.str(), "abcd");
    // Moving back leaves the four characters in place, so the answer depends on the position and
    // not on the content.
    stream.seekp(0);
    EXPECT_TRUE(kst::is_at_output_start(stream));
}

// A stream buffer without positions, like a pipe.
class UnseekableBuffer : public std::streambuf {
protected:
    // No put area is set up, so each character written arrives here. The inherited seek functions
    // report failure, which makes the position unknown.
    int_type overflow(int_type ch) override {
        written.push_back(traits_type::to_char_type(ch));
        return ch;
    }

public:
    std::string written;
};

TEST(IsAtOutputStart, StreamWithoutPositionsAnswersTrueAndStaysUsable) {
    UnseekableBuffer buffer;
    std::iostream stream(&buffer);
    stream << "x";
    // "x" has already been written, yet an unknown position counts as the start.
    EXPECT_TRUE(kst::is_at_output_start(stream));
    EXPECT_TRUE(stream.good());
    stream << "y";
    EXPECT_EQ(buffer.written, "xy");
}

}  // namespace
