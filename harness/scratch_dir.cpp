/*
 * Makes a uniquely named directory under the system's temporary path and deletes the whole tree
 * when the object goes. Failing to create, link or write throws, whereas a failed clean-up is
 * swallowed and a file that cannot be opened reads as empty.
 */
#include "harness/scratch_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace harness {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "dspdemo-test.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string scratch_dir::point(const std::string &name, const std::string &target) const {
    fs::path at = path_ / name, fresh = path_ / (name + ".new");
    // A leftover link under the temporary name would make create_symlink throw. The rename swaps
    // the new link in, so a reader never finds the name missing.
    fs::remove(fresh);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, at);
    return at;
}

std::string scratch_dir::write(const std::string &name, const std::string &contents) const {
    fs::path at = path_ / name;
    std::ofstream out(at, std::ios::binary);
    out << contents;
    if (!out.flush())
        throw std::runtime_error("cannot write " + at.string());
    return at;
}

std::string scratch_dir::read(const std::string &name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace harness
