#include "bench/output_files.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

std::string file_sha256(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return {};
    }
    // The digest needs no configuration file and no cipher or digest tables
    // by name: initialising without them spares every run of the bench the
    // reading and parsing of the system's OpenSSL configuration.
    static const bool initialised =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                            nullptr) == 1;
    if (!initialised) {
        error = "SHA-256 is not available (the crypto library did not initialise)";
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        error = "SHA-256 is not available";
        return {};
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

}  // namespace sim::bench
