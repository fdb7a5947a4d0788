// Reading command lines of bounded length from a stream on the event loop.
#ifndef TESMORA_BOUNDED_LINE_H
#define TESMORA_BOUNDED_LINE_H

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <string>

// Reads the next line from `stream` into `buffer`, whose size bounds it: `done(error, &line)`
// with the line, its CR LF taken off; or, for a line longer than the buffer's size less two,
// `done({}, nullptr)` once, and its rest up to its line end is skipped. `stream`, `buffer` and
// `skipping` outlive `done`.
template <typename Stream, typename Done>
void readBoundedLine(Stream &stream, boost::asio::streambuf &buffer, bool &skipping, Done done)
{
    boost::asio::async_read_until(
        stream, buffer, '\n',
        [&stream, &buffer, &skipping, done](const boost::system::error_code &failed,
                                            std::size_t size) {
            if (failed == boost::asio::error::not_found) {
                buffer.consume(buffer.size());
                if (skipping)
                    return readBoundedLine(stream, buffer, skipping, done);
                skipping = true;
                return done(boost::system::error_code(), nullptr);
            }
            if (failed)
                return done(failed, nullptr);
            const auto begin = boost::asio::buffers_begin(buffer.data());
            std::string line(begin, begin + static_cast<std::ptrdiff_t>(size - 1));
            buffer.consume(size);
            if (skipping) {
                skipping = false;
                return readBoundedLine(stream, buffer, skipping, done);
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The buffer has room for a CR LF: a line ending in LF alone may fill one byte more.
            if (line.size() > buffer.max_size() - 2)
                return done(failed, nullptr);
            done(failed, &line);
        });
}

#endif
