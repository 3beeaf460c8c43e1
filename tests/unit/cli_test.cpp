// The command-line conventions both programs share.
#include <gtest/gtest.h>

#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cli/cli.h"

// A report is in colour on a terminal, unless NO_COLOR says otherwise; never into a pipe.
TEST(CliColour, OnlyOnATerminalAndNotUnderNoColor) {
    int master, slave, pipe_fd[2];
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(pipe_fd), 0);
    const char *was = getenv("NO_COLOR");
    std::string kept = was ? was : "";
    struct {
        const char *no_color; // nullptr: unset
        bool terminal, colour;
    } cases[] = {
        {nullptr, true, true}, {"", true, true},        {"1", true, false},
        {"0", true, false},    {nullptr, false, false}, {"", false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.no_color ? c.no_color : "(unset)") +
                     (c.terminal ? " on a terminal" : " into a pipe"));
        if (c.no_color)
            setenv("NO_COLOR", c.no_color, 1);
        else
            unsetenv("NO_COLOR");
        EXPECT_EQ(cli_colour(c.terminal ? slave : pipe_fd[1]), c.colour);
    }
    if (was)
        setenv("NO_COLOR", kept.c_str(), 1);
    else
        unsetenv("NO_COLOR");
    for (int fd : {master, slave, pipe_fd[0], pipe_fd[1]})
        close(fd);
}
