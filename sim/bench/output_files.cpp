#include "bench/output_files.h"

// The crypto library's own SHA-256 functions, not its generic digest
// interface: they need none of the library's provider set-up, so a run of
// the bench pays only for the rounds (with the processor's SHA instructions
// where present) and links a few kilobytes of it rather than megabytes.
// OpenSSL 3 marks them deprecated in favour of that interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace sim::bench {

namespace {

constexpr const char* kStandardOutput = "-";

// Writes all of `content` to an open descriptor. False with errno set.
bool write_all(int fd, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes to an existing file that is not a regular one (a FIFO, a device),
// without creating, truncating or replacing it.
bool write_in_place(const std::string& path, const std::string& content, std::string& error) {
    // Non-blocking open: a FIFO nobody reads fails at once instead of
    // waiting for ever; writing then blocks as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + " for writing: " +
                (errno == ENXIO ? std::string("no process reads it") : std::strerror(errno));
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool ok = write_all(fd, content);
    const int write_errno = errno;
    if (::close(fd) != 0 || !ok) {
        error = "cannot write " + path + ": " + std::strerror(ok ? errno : write_errno);
        return false;
    }
    return true;
}

// What an output name leads to: its target (symlinks followed; the name
// itself when nothing exists there yet) and whether that is a regular file
// or a new name, i.e. something a write replaces.
struct OutputTarget {
    std::filesystem::path path;
    bool replaced = true;  // regular file or new name
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

OutputTarget output_target(const std::string& name) {
    OutputTarget t;
    std::error_code ec;
    t.path = std::filesystem::weakly_canonical(name, ec);
    if (ec) t.path = std::filesystem::absolute(name, ec);
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        t.exists = true;
        t.replaced = S_ISREG(st.st_mode);
        t.device = st.st_dev;
        t.inode = st.st_ino;
    }
    return t;
}

bool same_file(const OutputTarget& a, const OutputTarget& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.path == b.path;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error) {
    const std::filesystem::path dir =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    const std::string temp(name.data());
    if (!write_all(fd, content)) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::close(fd);
        std::remove(temp.c_str());
        return false;
    }
    // Files are created private by mkstemp; give them the usual permissions.
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot rename " + temp + " to " + path.string() + ": " + ec.message();
        std::remove(temp.c_str());
        return false;
    }
    return true;
}


bool write_output(const std::string& name, const std::string& content, std::string& error) {
    if (name == kStandardOutput) {
        if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() ||
            std::fflush(stdout) != 0) {
            error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const OutputTarget target = output_target(name);
    if (target.exists && !target.replaced) return write_in_place(name, content, error);
    return write_file_atomically(target.path, content, error);
}

bool check_output_names(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                        std::string& error) {
    std::vector<OutputTarget> targets;
    for (const NamedPath& out : outputs) targets.push_back(out.path == kStandardOutput ? OutputTarget{}
                                                                                       : output_target(out.path));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path == kStandardOutput) continue;
        for (const NamedPath& in : inputs) {
            if (same_file(targets[i], output_target(in.path))) {
                error = outputs[i].option + " " + outputs[i].path + " names the input " + in.option +
                        in.path + "; choose another output file";
                return false;
            }
        }
        if (!targets[i].replaced) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[j].path != kStandardOutput && same_file(targets[i], targets[j])) {
                error = outputs[j].option + " and " + outputs[i].option + " both name " +
                        outputs[i].path + ": one output would be lost";
                return false;
            }
        }
    }
    return true;
}

bool prepare_plot_folder(const std::string& dir, std::string& error) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        error = "--plot " + dir + " exists and is not a folder";
        return false;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "--plot " + dir + ": cannot create the folder: " + ec.message();
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = "--plot " + dir + ": the folder cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// A file open for reading, closed when it goes.
struct ReadDescriptor {
    explicit ReadDescriptor(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    const int fd;
};

// Bytes read at a time for a digest: a buffer that stays in the cache,
// left uninitialised (every byte hashed is one read() wrote).
constexpr std::size_t kShaReadChunk = std::size_t{1} << 16;

// The digest as lower-case hex.
std::string digest_hex(const unsigned char (&digest)[SHA256_DIGEST_LENGTH]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (const unsigned char byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

}  // namespace

std::string file_sha256(const std::filesystem::path& path, std::string& error) {
    const ReadDescriptor file(path);
    if (file.fd < 0) {
        error = "cannot read " + path.string();
        return {};
    }
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1) {
        error = "SHA-256 is not available";
        return {};
    }
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kShaReadChunk]);
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.get(), kShaReadChunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path.string() + ": " + std::strerror(errno);
            return {};
        }
        SHA256_Update(&context, buffer.get(), static_cast<std::size_t>(n));
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &context);
    return digest_hex(digest);
}

}  // namespace sim::bench
