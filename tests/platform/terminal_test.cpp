// Raw mode of a terminal: a pseudo terminal set as a modem channel is, and the nodes of a
// simulated root that are not terminals are left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"
#include "tests/support/pty_pair.h"

TEST(Terminal, RawModeTurnsTheLineDisciplineOff) {
    PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo terminals on this machine";
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh terminal echoes: nothing would be shown";

    int fd = open(pty.slave_name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev_set_raw_mode(fd), 1);
    close(fd);
    // The settings belong to the terminal, not to one open of it.
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(after.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(after.c_cc[VMIN], 1);

    // A carriage return goes through as it is, in both directions, and nothing comes back.
    ASSERT_TRUE(pty.send("\r\nOK\r\n"));
    char buf[16];
    EXPECT_EQ(read(pty.slave(), buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "\r\nOK\r\n");
    ASSERT_EQ(write(pty.slave(), "AT\r", 3), 3);
    EXPECT_EQ(pty.read_until("AT\r", 1000), "AT\r");
}

TEST(Terminal, WhatIsNotATerminalIsLeftAlone) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(dev_set_raw_mode(sv[0]), 0);
    close(sv[0]);
    close(sv[1]);
    int file = open("/proc/self/stat", O_RDONLY);
    ASSERT_GE(file, 0);
    EXPECT_EQ(dev_set_raw_mode(file), 0);
    close(file);
}
