// A fresh folder for the files of one test, removed with all it holds when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace harness {

class scratch_dir {
  public:
    scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    ~scratch_dir();

    const std::filesystem::path &path() const { return path_; }
    // The path of `name` in the folder.
    std::string operator/(const std::string &name) const { return path_ / name; }
    // Points the symlink `name` at `target`, replacing what it pointed at in one step, as udev
    // does; gives the symlink's path.
    std::string point(const std::string &name, const std::string &target) const;
    // Writes a plain file; gives its path.
    std::string write(const std::string &name, const std::string &contents) const;
    std::string read(const std::string &name) const;

  private:
    std::filesystem::path path_;
};

} // namespace harness
