/*
 * Checks how a secret is turned into base64 text for storage and back again under a key file kept
 * per user. The key's place follows XDG_CONFIG_HOME, so pointing that variable at another folder
 * acts as a change of user. A value that cannot be unprotected comes back as it was given, without
 * an error, and many checks here rest on that.
 */
#include "engine/foundation/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "engine/common/base64.h"
#include "platform/secret_protector.h"
#include "tests/support/temp_dir.h"

namespace quillora::foundation {
namespace {

namespace fs = std::filesystem;

// Every case works under a key of its own: a private XDG_CONFIG_HOME.
class Secrets : public ::testing::Test {
protected:
    fs::path key_file() const { return config_ / "quillora" / "user.key"; }

    // Must stay above env_, which takes its path and has to be undone before the folder is
    // removed.
    testing::TempDir config_;
    testing::ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

TEST_F(Secrets, RoundTripGivesThePlainTextBackAndNeverShowsIt) {
    for (const std::string& plain : {std::string("sk-proj-Abc123_xyz"), std::string("p\xC3\xA4sswort \xF0\x9F\x94\x91"),
                                     std::string(2000, 'k')}) {
        const std::string stored = _protect_secret(plain);
        // A search for the first 8 characters also catches a secret that is stored only in part.
        EXPECT_EQ(stored.find(plain.substr(0, 8)), std::string::npos);
        EXPECT_TRUE(common::base64_decode_strict(stored).has_value()) << stored;
        EXPECT_EQ(_unprotect_secret(stored), plain);
    }
    EXPECT_EQ(_protect_secret(""), "");
    EXPECT_EQ(_unprotect_secret(""), "");
    EXPECT_NE(_protect_secret("same"), _protect_secret("same"));  // a fresh nonce each time
}

TEST_F(Secrets, ValuesThatAreNotOurProtectedFormAreTakenLiterally) {
    std::string tampered = _protect_secret("original");
    // The new character is still valid base64, so the value decodes and is turned down only for
    // its changed bytes.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    // Protected directly through the platform layer under the right key, so it opens, but to bytes
    // that are not UTF-8.
    const std::string not_utf8 = common::base64_encode(platform::protect_for_user("\xFF\xFE"));
    for (const std::string& value : {std::string("sk-proj-abc-123"), std::string("typed by hand"),
                                     std::string("aGVsbG8gd29ybGQ="), std::string("UUxTMQ=="), tampered, not_utf8}) {
        EXPECT_EQ(_unprotect_secret(value), value);
    }
}

TEST_F(Secrets, ValueProtectedUnderAnotherUsersKeyIsTakenLiterally) {
    std::string theirs;
    {
        testing::TempDir other;
        // Leaving this block puts the fixture's folder back, and with it the first user's key.
        testing::ScopedEnv other_user("XDG_CONFIG_HOME", other.path().c_str());
        theirs = _protect_secret("their secret");
        EXPECT_EQ(_unprotect_secret(theirs), "their secret");
    }
    EXPECT_EQ(_unprotect_secret(theirs), theirs);
}

TEST_F(Secrets, KeyFileIsPrivateAndOnlyMadeWhenSomethingIsProtected) {
    // Reading alone must not create a key; only protecting a value does.
    EXPECT_EQ(_unprotect_secret("UUxTMQ=="), "UUxTMQ==");
    EXPECT_FALSE(fs::exists(key_file()));
    _protect_secret("x");
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Secrets, ThreadsThatMakeTheKeyAtOnceAllUseTheOneThatWon) {
    std::vector<std::string> stored(8);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so each writes to its own element and
    // nothing is moved.
    for (size_t i = 0; i < stored.size(); ++i)
        threads.emplace_back([&, i] { stored[i] = _protect_secret("secret " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // Had two threads kept different keys, a value made under the losing one would come back in
    // its stored form.
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(_unprotect_secret(stored[i]), "secret " + std::to_string(i));
}

TEST_F(Secrets, DamagedKeyFileIsNeitherUsedNorReplaced) {
    fs::create_directories(key_file().parent_path());
    std::ofstream(key_file()) << "short";
    EXPECT_THROW(_protect_secret("x"), std::runtime_error);
    // Still the 5 bytes of "short". A new key in its place would leave values stored under the old
    // one unreadable.
    EXPECT_EQ(fs::file_size(key_file()), 5u);
}

}  // namespace
}  // namespace quillora::foundation
