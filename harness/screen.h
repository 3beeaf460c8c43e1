// What a terminal shows of a program's output: a libvterm terminal of the pty's size is fed every
// byte the program writes, so cursor moves, the scrolling region, erasing, attributes and
// wrapping act as on a real terminal. Rows and columns count from 1, as in the escape sequences.
#pragma once

#include <memory>
#include <string>

namespace harness {

class screen {
  public:
    screen(int rows, int cols);
    screen(screen &&) noexcept;
    screen &operator=(screen &&) noexcept;
    ~screen();

    void feed(const std::string &bytes);
    // What the terminal answered to the queries in its input (cursor position, device
    // attributes), to be written back to the program; empty when there is nothing.
    std::string take_answers();
    void resize(int rows, int cols);
    // Blanks every cell and keeps the rest of the terminal's state (modes, scrolling region,
    // cursor), as when another program drew over the window in the meantime.
    void erase();

    int rows() const;
    int cols() const;
    // The text of a row, UTF-8, with the blanks at its end removed.
    std::string row(int r) const;
    // Every row, each followed by a newline.
    std::string text() const;
    bool shows(const std::string &text) const;
    // The character of one cell, UTF-8 (a blank for an empty cell).
    std::string cell(int r, int c) const;
    bool reverse(int r, int c) const;
    bool bold(int r, int c) const;
    struct position {
        int row, col;
    };
    position cursor() const;
    bool cursor_visible() const;

    struct state; // the libvterm terminal behind it

  private:
    std::unique_ptr<state> s_;
};

} // namespace harness
