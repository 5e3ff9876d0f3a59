// The per-user protection here: libsodium secretbox under a 32-byte key that only this user can read,
// kept in $XDG_CONFIG_HOME/quillora/user.key (default ~/.config).
#include "platform/secret_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/home_folder.h"
#include "platform/unique_fd.h"

namespace quillora::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAGIC = "QLS1";  // tells our protected bytes from anything else
constexpr size_t KEY_SIZE = crypto_secretbox_KEYBYTES;

// The key in memory, wiped when it goes.
struct Key {
    std::array<unsigned char, KEY_SIZE> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

void ensure_sodium() {
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium cannot be initialised");
}

fs::path key_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path config;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        config = home_folder() / ".config";
    }
    return config / "quillora" / "user.key";
}

bool read_key(const fs::path& file, Key& key) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    size_t got = 0;
    while (got < KEY_SIZE) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + got, KEY_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    char extra;
    return got == KEY_SIZE && ::read(fd.get(), &extra, 1) == 0;
}

// A new key is written whole to a private temporary file and then linked into place, which fails when
// the key exists: of two processes that race, both end up with the one key that won.
void create_key(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    std::string temp = (file.parent_path() / ".user.key.XXXXXX").string();
    UniqueFd fd(::mkstemp(temp.data()));  // O_EXCL, mode 0600
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create the key file");
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    const bool written = ::write(fd.get(), key.bytes.data(), KEY_SIZE) == static_cast<ssize_t>(KEY_SIZE) &&
                         ::fsync(fd.get()) == 0;
    fd.reset();
    const int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
    const int err = errno;
    ::unlink(temp.c_str());
    if (!written) throw std::runtime_error("cannot write the key file");
    if (linked != 0 && err != EEXIST) throw std::system_error(err, std::generic_category(), "cannot store the key file");
}

void load_or_create_key(Key& key) {
    const fs::path file = key_file();
    if (read_key(file, key)) return;
    // Another thread or process may link its key in between the read and this test: read again
    // before a key that is there counts as damaged.
    if (::access(file.c_str(), F_OK) != 0) create_key(file);
    if (!read_key(file, key)) throw std::runtime_error("the key file is damaged: " + file.string());
}

}  // namespace

std::string protect_for_user(std::string_view plain) {
    ensure_sodium();
    Key key;
    load_or_create_key(key);
    std::string out(MAGIC);
    std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce;
    randombytes_buf(nonce.data(), nonce.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::string box(plain.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce.data(),
                          key.bytes.data());
    return out + box;
}

std::optional<std::string> unprotect_for_user(std::string_view data) {
    constexpr size_t header = MAGIC.size() + crypto_secretbox_NONCEBYTES;
    if (data.size() < header + crypto_secretbox_MACBYTES || data.substr(0, MAGIC.size()) != MAGIC)
        return std::nullopt;
    try {
        ensure_sodium();
        Key key;
        if (!read_key(key_file(), key)) return std::nullopt;
        const auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + MAGIC.size());
        const std::string_view box = data.substr(header);
        std::string plain(box.size() - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(box.data()), box.size(), nonce,
                                       key.bytes.data()) != 0)
            return std::nullopt;
        return plain;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quillora::platform
