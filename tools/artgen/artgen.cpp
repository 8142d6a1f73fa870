// artgen - draws the project's artwork (bitmaps and icons) from geometry and writes it into the
// source tree, or checks that the committed files are exactly what it draws.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "pictures.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: artgen --write <source root>\n"
    "       artgen --check <source root>\n"
    "       artgen --list\n"
    "\n"
    "Draws every bitmap and icon of the project from its geometry.\n"
    "  --write  writes each picture to its place under the source root\n"
    "  --check  compares each committed picture with what is drawn now, byte for byte;\n"
    "           exits with 1 and names each file that differs or is missing\n"
    "  --list   prints each picture's path, form and sizes\n";

// Any failure to open counts as a missing file, which the check reports with a hint to run
// --write.
bool ReadFile(const fs::path& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets the end-of-file state, so only badbit marks a real read error.
    return !in.bad();
}

// Writes through a temporary file beside the target, so an interrupted run leaves the old file.
bool WriteFile(const fs::path& path, const std::vector<unsigned char>& bytes, std::string& error) {
    std::error_code ec;
    // New pictures may live in folders that do not exist yet; the error_code overload reports
    // failure instead of throwing.
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The temporary name is the target's full name with ".tmp" appended, so it stays in the same
    // folder as the target.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Flushing before the state check makes write errors still sitting in the buffer show up
        // here rather than when the stream is destroyed.
        out.flush();
        if (!out) {
            error = "cannot write the file";
            // Cleanup uses the non-throwing overload; `error` already holds the message, so a
            // failed removal changes nothing reported.
            fs::remove(temporary, ec);
            return false;
        }
    }
    // The rename replaces an existing target in one step, so readers see either the old bytes or
    // the new ones.
    fs::rename(temporary, path, ec);
    if (ec) {
        error = ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is honoured before any other check, whatever else follows on the command line.
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // With no argument the mode is empty, which matches no mode and falls through to the usage
    // text.
    const std::string mode = argc >= 2 ? argv[1] : "";
    // --list takes no source root; --list with extra arguments is rejected below as misuse.
    if (mode == "--list" && argc == 2) {
        for (const artgen::Picture& p : artgen::AllPictures()) {
            std::printf("%s  %s, %d bits:", p.path.c_str(),
                        p.kind == artgen::Kind::Icon ? "icon" : "bitmap", p.bits);
            for (artgen::Size s : p.sizes) std::printf(" %dx%d", s.width, s.height);
            std::printf("\n");
        }
        return 0;
    }
    // Exit code 2 means the command line or root is wrong; 1, below, means some picture failed.
    if ((mode != "--write" && mode != "--check") || argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const fs::path root = argv[2];
    if (!fs::is_directory(root)) {
        std::fprintf(stderr, "artgen: %s: not a folder\n", argv[2]);
        return 2;
    }
    int failures = 0, count = 0;
    // An exception, for example an encoder rejecting a bit depth, stops the whole run with exit
    // code 1; files already written stay written.
    try {
        for (const artgen::Picture& picture : artgen::AllPictures()) {
            ++count;
            // Both modes draw every picture, so --check compares against exactly the bytes --write
            // would produce.
            const std::vector<unsigned char> drawn = artgen::Render(picture);
            const fs::path path = root / picture.path;
            if (mode == "--write") {
                std::string error;
                if (!WriteFile(path, drawn, error)) {
                    std::fprintf(stderr, "artgen: %s: %s\n", path.string().c_str(), error.c_str());
                    ++failures;
                }
                // In write mode nothing is read back or compared.
                continue;
            }
            std::vector<unsigned char> committed;
            if (!ReadFile(path, committed)) {
                std::fprintf(stderr, "artgen: %s: missing (run artgen --write)\n",
                             path.string().c_str());
                ++failures;
            } else if (committed != drawn) {
                std::fprintf(stderr,
                             "artgen: %s: differs from what is drawn now (%zu bytes committed, "
                             "%zu drawn); regenerate it with artgen --write and review it\n",
                             path.string().c_str(), committed.size(), drawn.size());
                ++failures;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "artgen: %s\n", e.what());
        return 1;
    }
    // Failures are counted instead of stopping at the first, so one run names every file that is
    // missing, differs or could not be written.
    if (failures) return 1;
    std::printf("artgen: %d picture%s %s\n", count, count == 1 ? "" : "s",
                mode == "--write" ? "written" : "match their committed files");
    return 0;
}
