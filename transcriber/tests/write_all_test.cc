#include "write_all.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Bytes that tell where they stand: a repeat or a gap changes what arrives.
std::string numbered_bytes(size_t size) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < size; ++i) bytes += std::to_string(i) + ",";
  bytes.resize(size);
  return bytes;
}

TEST(WriteAll, AWriteTheSocketTakesInPiecesArrivesWholeAndInOrder) {
  for (const bool non_blocking : {true, false}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A send buffer far smaller than the line: every write takes part of it.
    const int small = 4096;
    ASSERT_EQ(setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    if (non_blocking) fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    const std::string line = numbered_bytes(200000) + "\n";

    std::string received;
    std::thread reader([&] {
      char buffer[1000];
      for (;;) {
        // A host that reads late, a little at a time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const ssize_t n = read(pair[1], buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
      }
    });
    EXPECT_TRUE(write_all(pair[0], line));
    EXPECT_TRUE(write_all(pair[0], "next\n"));
    close(pair[0]);
    reader.join();
    close(pair[1]);
    ASSERT_EQ(received.size(), line.size() + 5);
    EXPECT_TRUE(received == line + "next\n") << "the bytes arrived out of order or repeated";
  }
}

}  // namespace
