/*
 * Tests the launcher's kept copies of the attached application and the pieces under them. SHA-256
 * pieces and content ids are checked first, then entries decoded one by one from the block's
 * header and copy table. The KeptCopy fixture builds one framed block, reads its header and table,
 * and publishes it into a folder named by the id inside a scratch directory. Its tests then
 * damage, check, mend, hold open and age those folders, and let the clean-up sweep them. The file
 * ends with the per-platform check of whether a folder only the current user may write in.
 */
#include "launcher/cached_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "os/os.h"
#include "payload/attached_data_writer.h"
#include "payload/content_id.h"
#include "payload/entry_decoder.h"
#include "support/test_directory.h"
#include "support/test_support.h"

#ifdef _WIN32
#include "os/win32/private_security.h"
#include "os/win32/windows_api.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using launcher::CopyCheck;
using launcher::Published;
using test_support::contents;
using test_support::read_file;
using test_support::TestDirectory;
using test_support::write_file;

// Serves as the step past unused_copy_lifetime in the removal tests: exactly the lifetime keeps a
// copy, and the lifetime plus this removes it.
constexpr std::int64_t day = launcher::use_record_interval;
// 2026-12-01, as the launcher counts time.
constexpr std::int64_t some_time = 134405568000000000;

// Writes each byte high nibble first in lowercase, so 32 bytes give 64 characters and a byte 0xab
// gives "ab".
std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) out += {digits[byte >> 4], digits[byte & 15]};
  return out;
}

// Pieces of 63, 64 and 65 bytes make updates end inside, exactly at and just past a 64-byte block,
// and the last size puts the whole input in one update. All must give the same digest. The empty
// input runs no update at all.
TEST(ContentId, Sha256MatchesKnownDigestsFedInAnyPieces) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, c.input.size() + 1}) {
      payload::Sha256 hash;
      for (std::size_t at = 0; at < c.input.size(); at += piece) {
        // The last piece is the rest when the size is not a multiple: 1000 bytes in pieces of 63
        // end with 1000 - 15 * 63 = 55 bytes.
        const std::size_t size = std::min(piece, c.input.size() - at);
        hash.update({reinterpret_cast<const std::uint8_t*>(c.input.data()) + at, size});
      }
      EXPECT_EQ(hex(hash.finish()), c.digest) << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

// A hash fed nothing still finishes to an accepted id. The refused strings are empty, 31
// characters, uppercase hex and 33 characters, so both the length and the case are checked.
TEST(ContentId, HasTheFormTheLauncherAccepts) {
  payload::ContentIdHash hash;
  const std::string id = hash.finish();
  EXPECT_TRUE(payload::is_content_id(std::u16string(id.begin(), id.end()))) << id;
  for (const char16_t* bad : {u"", u"0123456789abcdef0123456789abcde", u"0123456789ABCDEF0123456789abcdef",
                              u"0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(payload::is_content_id(bad));
  }
}

// One entry is empty, two sit in nested folders, and two are larger than the 65536-byte frame
// target. Tests index this list in the copy table's order: 0 is main.dll, 2 is data\big.bin, 4 is
// last.txt.
std::vector<payload::AttachedFile> application() {
  return {{u"main.dll", contents(40000, 1), {}},
          {u"empty.txt", "", {}},
          {u"data\\big.bin", contents(300000, 2), {}},
          {u"data\\deeper\\small.txt", contents(10, 3), {}},
          {u"last.txt", contents(70000, 4), {}}};
}

// Only the frame target varies between callers. Compression level 1 keeps the builds quick, and
// the checksum is always on.
std::vector<std::uint8_t> block_of(std::uint64_t frame_target) {
  payload::AttachedDataOptions options;
  options.level = 1;
  options.frame_target = frame_target;
  options.checksum = true;
  return payload::build_attached_data(application(), options);
}

// Each entry is decoded alone, by its index, from the header and the table's sizes, into a fresh
// file that must hold exactly the source bytes, the empty entry included.
TEST(EntryDecoder, DecodesEachEntryAloneWithAndWithoutFrames) {
  TestDirectory directory;
  // One frame, no table; frames cut at entries and inside the large one.
  for (std::uint64_t frame_target : {std::uint64_t{0}, std::uint64_t{65536}}) {
    const std::vector<std::uint8_t> block = block_of(frame_target);
    const payload::AttachedDataHeader header = payload::read_attached_data_header({block.data(), block.size()});
    // The table holds one path and one size per entry, in build order, so its length must equal
    // the application's count.
    const launcher::CopyTable table = launcher::read_copy_table(header);
    ASSERT_EQ(table.paths.size(), application().size());
    for (std::uint64_t i = 0; i < table.paths.size(); ++i) {
      const fs::path out = directory.path() / ("entry" + std::to_string(i));
      const os::Handle file = os::create_file_for_writing(test_support::launcher_path(out).c_str());
      ASSERT_NE(file, os::invalid_handle);
      EXPECT_TRUE(payload::decode_entry(header, table.sizes, i, file)) << i;
      os::close_handle(file);
      EXPECT_TRUE(read_file(out) == application()[i].contents) << "entry " << i << ", frame target " << frame_target;
    }
  }
}

// Public throughout: the table of damages below reaches into it.
class KeptCopy : public testing::Test {
 public:
  // Every test starts from the framed block, its header and table, with copy_ pointing at the
  // folder named id_. Tests that publish under another name reassign copy_ before calling publish.
  void SetUp() override {
    block_ = block_of(65536);
    header_ = payload::read_attached_data_header(data());
    table_ = launcher::read_copy_table(header_);
    copy_ = directory_.launcher() + u"\\" + id_;
  }
  // A view over block_, valid only while block_ is left as SetUp made it.
  payload::AttachedData data() const { return {block_.data(), block_.size()}; }
  // Unpacks into staging and publishes under copy_. The id passed is the last 32 characters of
  // copy_, so a copy published under another folder name gets a marker naming that folder.
  Published publish() {
    auto unpacker = std::make_unique<payload::Unpacker>();
    auto result = std::make_unique<payload::UnpackResult>();
    // The copy's marker names the copy's own id, as a copy of another build's would.
    return launcher::publish_copy(copy_, copy_.substr(copy_.size() - id_.size()), data(), table_, *unpacker, *result);
  }
  // Always checks against id_, whatever folder copy_ names.
  CopyCheck check() const { return launcher::check_copy(copy_, table_, id_); }
  // file("") is the copy folder itself.
  fs::path file(const std::string& relative) const { return directory_.path() / test_support::native_path(id_) / relative; }
  // Lists only the scratch directory's top level, in the iterator's order. The tests compare it
  // with one name or none, so the order never matters.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(directory_.path())) out.push_back(entry.path().filename().string());
    return out;
  }

  TestDirectory directory_;
  std::u16string id_ = u"0123456789abcdef0123456789abcdef";
  std::vector<std::uint8_t> block_;
  payload::AttachedDataHeader header_{};
  launcher::CopyTable table_;
  std::u16string copy_;
};

TEST_F(KeptCopy, PublishesACompleteCopyOnceAndNoStagingStays) {
  ASSERT_EQ(publish(), Published::published);
  EXPECT_EQ(names(), std::vector<std::string>{test_support::narrow(id_)});
  EXPECT_EQ(check().verdict, CopyCheck::Verdict::sound);
  for (const payload::AttachedFile& entry : application()) {
    std::string relative = test_support::narrow(entry.path);
    // Entry paths use backslashes. Turned into forward slashes, they split into folders on POSIX
    // too.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_TRUE(read_file(file(relative)) == entry.contents) << relative;
  }
  // A second start that published meanwhile loses and leaves nothing of its own.
  EXPECT_EQ(publish(), Published::lost_race);
  EXPECT_EQ(names(), std::vector<std::string>{test_support::narrow(id_)});
}

// Each case starts from a freshly published copy and applies one damage. Changes to files the
// table lists give mend; anything the table never held, or a missing or foreign marker, gives
// replace. After each mend the copy is sound again and the three largest files read back intact.
TEST_F(KeptCopy, MendsMissingAndChangedFilesAndReplacesWhatItNeverHeld) {
  struct Case {
    const char* what;
    std::function<void(const KeptCopy&)> damage;
    CopyCheck::Verdict verdict;
  };
  const Case cases[] = {
      {"a file removed", [](const KeptCopy& t) { fs::remove(t.file("data/big.bin")); }, CopyCheck::Verdict::mend},
      {"a folder removed", [](const KeptCopy& t) { fs::remove_all(t.file("data")); }, CopyCheck::Verdict::mend},
      {"a file cut short", [](const KeptCopy& t) { fs::resize_file(t.file("main.dll"), 100); }, CopyCheck::Verdict::mend},
      {"the same size written again later",
       [](const KeptCopy& t) {
         // Same size as the original but other bytes, with the write time moved a minute later (60
         // * 10'000'000 where the time counts 100 ns units), so the size alone cannot tell it
         // apart.
         write_file(t.file("last.txt"), std::string(70000, 'x'));
         os::set_write_time(test_support::launcher_path(t.file("last.txt")).c_str(), os::system_time_as_file_time() + 60 * 10'000'000);
       },
       CopyCheck::Verdict::mend},
      {"a DLL planted", [](const KeptCopy& t) { write_file(t.file("version.dll"), "MZ"); }, CopyCheck::Verdict::replace},
      {"a folder planted", [](const KeptCopy& t) { fs::create_directories(t.file("plugins")); }, CopyCheck::Verdict::replace},
      {"a well-formed marker of another id",
       [](const KeptCopy& t) {
         const std::string marker = read_file(t.file("zamrik-cache.id"));
         // Keeps the marker's text after its first 32 characters and puts 32 'f's in place of the
         // id, so the marker stays well formed but names another copy.
         write_file(t.file("zamrik-cache.id"), std::string(32, 'f') + marker.substr(32));
       },
       CopyCheck::Verdict::replace},
      {"no marker", [](const KeptCopy& t) { fs::remove(t.file("zamrik-cache.id")); }, CopyCheck::Verdict::replace},
  };
  for (const Case& c : cases) {
    // Removing the copy folder undoes the last case's damage and mending, so the publish finds no
    // folder and reports published.
    fs::remove_all(file(""));
    ASSERT_EQ(publish(), Published::published) << c.what;
    c.damage(*this);
    const CopyCheck found = check();
    EXPECT_EQ(found.verdict, c.verdict) << c.what;
    // A replace verdict leaves nothing for mend_copy to do.
    if (found.verdict != CopyCheck::Verdict::mend) continue;
    // mend_copy is handed the findings of the check just made, together with header_ and table_.
    ASSERT_TRUE(launcher::mend_copy(copy_, header_, table_, found)) << c.what;
    EXPECT_EQ(check().verdict, CopyCheck::Verdict::sound) << c.what;
    EXPECT_TRUE(read_file(file("data/big.bin")) == application()[2].contents) << c.what;
    EXPECT_TRUE(read_file(file("main.dll")) == application()[0].contents) << c.what;
    EXPECT_TRUE(read_file(file("last.txt")) == application()[4].contents) << c.what;
  }
}

TEST_F(KeptCopy, PublishesNothingOverAFolderOfItsNameNorAStagingCopyThatFailsItsCheck) {
  // An empty folder is what a plain rename would replace.
  fs::create_directory(file(""));
  // An empty folder already standing at the copy's name counts as a lost race. The publish leaves
  // it empty rather than filling or replacing it.
  EXPECT_EQ(publish(), Published::lost_race);
  EXPECT_TRUE(fs::is_empty(file("")));
  fs::remove(file(""));

  // A table that is not the unpack's: the staging copy holds a file of another size.
  launcher::CopyTable other = table_;
  // Index 2 is data\big.bin. Claiming one byte more than was unpacked makes the staging copy fail
  // its own check, so nothing is published and the staging folder is gone too.
  other.sizes[2] += 1;
  auto unpacker = std::make_unique<payload::Unpacker>();
  auto result = std::make_unique<payload::UnpackResult>();
  EXPECT_EQ(launcher::publish_copy(copy_, id_, data(), other, *unpacker, *result), Published::failed);
  EXPECT_TRUE(names().empty());
}

// Holding the marker open stands for a start using the copy. While it is held, mend_unheld_copy
// and remove_copy both return false and change nothing; once it is closed, both succeed.
TEST_F(KeptCopy, NeitherMendsNorRemovesACopyThatAStartHolds) {
  ASSERT_EQ(publish(), Published::published);
  fs::remove(file("data/big.bin"));
  const CopyCheck found = check();
  ASSERT_EQ(found.verdict, CopyCheck::Verdict::mend);
  const os::Handle in_use = os::hold_open((copy_ + u"\\zamrik-cache.id").c_str());
  ASSERT_NE(in_use, os::invalid_handle);
  EXPECT_FALSE(launcher::mend_unheld_copy(copy_, header_, table_, found));
  EXPECT_FALSE(launcher::remove_copy(copy_));
  EXPECT_FALSE(fs::exists(file("data/big.bin")));
  EXPECT_EQ(names(), std::vector<std::string>{test_support::narrow(id_)});
  os::close_handle(in_use);
  EXPECT_TRUE(launcher::mend_unheld_copy(copy_, header_, table_, found));
  EXPECT_EQ(check().verdict, CopyCheck::Verdict::sound);
  EXPECT_TRUE(launcher::remove_copy(copy_));
  EXPECT_TRUE(names().empty());
}

// All three folders get the same old write times: one without a marker, one whose marker names an
// id other than its folder's, and a real copy of another build. Only the last goes, so the marker
// must name its own folder.
TEST_F(KeptCopy, TheCleanUpRemovesOnlyFoldersWhoseMarkerNamesThem) {
  const std::u16string folder = directory_.launcher();
  const std::string user_folder = "abcdef0123456789abcdef0123456789";
  write_file(directory_.path() / user_folder / "notes.txt", "a user's file");
  const std::string other_marker = "fedcba9876543210fedcba9876543210";
  copy_ = folder + u"\\" + std::u16string(other_marker.begin(), other_marker.end());
  ASSERT_EQ(publish(), Published::published);
  const std::string marker = read_file(directory_.path() / other_marker / "zamrik-cache.id");
  write_file(directory_.path() / other_marker / "zamrik-cache.id", std::string(32, 'e') + marker.substr(32));
  const std::string old = "11111111111111111111111111111111";
  copy_ = folder + u"\\" + std::u16string(old.begin(), old.end());
  ASSERT_EQ(publish(), Published::published);
  // The folder, its marker and its use record all get the same time, so age alone would pick every
  // folder. fs::exists skips the files the user's folder lacks.
  for (const std::string& name : {user_folder, other_marker, old}) {
    for (const char* entry : {"", "zamrik-cache.id", "zamrik-cache.used"}) {
      const fs::path path = directory_.path() / name / entry;
      if (fs::exists(path)) ASSERT_TRUE(os::set_write_time(test_support::launcher_path(path).c_str(), some_time)) << path;
    }
  }
  // The clock is one interval past the lifetime, beyond the point that still keeps a copy.
  launcher::remove_unused_copies(folder, id_, some_time + launcher::unused_copy_lifetime + day);
  EXPECT_TRUE(fs::exists(directory_.path() / user_folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(directory_.path() / other_marker)) << "its marker names another copy";
  EXPECT_FALSE(fs::exists(directory_.path() / old));
}

// All three use records are aged to some_time. At exactly the lifetime nothing goes, and one
// interval later the other build goes. The held copy stays until its marker is closed, and the
// start's own id_ is never removed.
TEST_F(KeptCopy, RemovesOtherBuildsOnlyOnceUnusedForTheSetTimeAndNeverOneInUse) {
  const std::u16string folder = directory_.launcher();
  const std::u16string other = u"fedcba9876543210fedcba9876543210";
  const std::u16string held = u"11111111111111111111111111111111";
  for (const std::u16string& id : {id_, other, held}) {
    copy_ = folder + u"\\" + id;
    ASSERT_EQ(publish(), Published::published);
    // The use record's write time stands for the last use, so setting it ages the copy without
    // waiting.
    ASSERT_TRUE(os::set_write_time((copy_ + u"\\zamrik-cache.used").c_str(), some_time));
  }
  const os::Handle in_use = os::hold_open((folder + u"\\" + held + u"\\zamrik-cache.id").c_str());
  ASSERT_NE(in_use, os::invalid_handle);
  const auto present = [&](const std::u16string& id) { return fs::exists(test_support::native_path(folder + u"\\" + id)); };

  launcher::remove_unused_copies(folder, id_, some_time + launcher::unused_copy_lifetime);
  EXPECT_TRUE(present(other)) << "unused for exactly the set time";
  launcher::remove_unused_copies(folder, id_, some_time + launcher::unused_copy_lifetime + day);
  EXPECT_FALSE(present(other));
  EXPECT_TRUE(present(held)) << "its marker is held open by a run";
  EXPECT_TRUE(present(id_)) << "the start's own";
  os::close_handle(in_use);
  launcher::remove_unused_copies(folder, id_, some_time + launcher::unused_copy_lifetime + day);
  EXPECT_FALSE(present(held));
  EXPECT_EQ(names(), std::vector<std::string>{test_support::narrow(id_)});
}

// Staging folders are named id.partial-PID and moved ones id.removing-N. The sweep removes staging
// of processes no longer running, staging of its own process id, and moved folders. A .partial-
// folder whose name before the suffix is not a copy id stays.
TEST_F(KeptCopy, RemovesStagingOfEndedStartsOnly) {
  const fs::path ended = directory_.path() / (test_support::narrow(id_) + ".partial-2000000000");
  const fs::path own = directory_.path() / (test_support::narrow(id_) + ".partial-" + std::to_string(os::current_process_id()));
#ifdef _WIN32
  // No other process that surely started before the folder is at hand here (the test's parent
  // may be a Unix process): the e2e tests run first starts side by side.
  const fs::path running = ended;
#else
  // The test's parent runs for as long as the test does, so its id marks the staging of a live
  // start.
  const fs::path running = directory_.path() / (test_support::narrow(id_) + ".partial-" + std::to_string(::getppid()));
#endif
  const fs::path moved = directory_.path() / (test_support::narrow(id_) + ".removing-12");
  const fs::path unrelated = directory_.path() / "settings.partial-2000000000";
  // Each folder holds a file, so the sweep has to remove folders that are not empty.
  for (const fs::path& folder : {ended, own, running, moved, unrelated}) write_file(folder / "main.dll", "half");
  launcher::remove_abandoned_copies(directory_.launcher());
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(own)) << "an earlier start under this id";
#ifndef _WIN32
  EXPECT_TRUE(fs::exists(running));
#endif
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_TRUE(fs::exists(unrelated));
}

// A start looks for work before it starts the thread that would do it.
TEST_F(KeptCopy, FindsWhatThereIsToCleanUp) {
  const std::string own = test_support::narrow(id_);
  const std::string other = "fedcba9876543210fedcba9876543210";
  struct Case {
    std::vector<std::string> folders;
    bool other_builds;
    bool expected;
  };
  const Case cases[] = {
      {{own}, true, false},
      {{own, "settings", "logs.partial-12"}, true, false},
      {{own, own + ".partial-12"}, false, true},
      {{own, own + ".removing-12"}, false, true},
      {{own, other}, false, false},
      {{own, other}, true, true},
  };
  for (const Case& c : cases) {
    TestDirectory folder;
    for (const std::string& name : c.folders) fs::create_directory(folder.path() / name);
    EXPECT_EQ(launcher::copies_to_clean_up(folder.launcher(), id_, c.other_builds), c.expected)
        << c.folders.back() << (c.other_builds ? ", other builds counted" : "");
  }
  EXPECT_FALSE(launcher::copies_to_clean_up(directory_.launcher() + u"\\missing", id_, true));
}

#ifndef _WIN32
// Opens the folder with invalid_handle as the base, asks os::private_to_current_user about that
// handle, and closes it again before returning.
bool private_folder(const fs::path& path) {
  os::FileKind kind = os::FileKind::none;
  const os::Handle open = os::open_directory(os::invalid_handle, test_support::launcher_path(path).c_str(), &kind);
  EXPECT_NE(open, os::invalid_handle) << path;
  const bool is_private = os::private_to_current_user(open);
  os::close_directory(open);
  return is_private;
}

// Read access for others is allowed. Any write bit for the group or others fails: 0755 passes,
// while 0770 and 0777 do not.
TEST(PrivateFolder, OnlyAFolderThatNoOneElseMayWriteInPasses) {
  TestDirectory directory;
  struct Case {
    const char* name;
    mode_t mode;
    bool is_private;
  };
  const Case cases[] = {
      {"owner-only", 0700, true},
      {"others may read", 0755, true},
      {"the group may write", 0770, false},
      {"anyone may write", 0777, false},
  };
  for (const Case& c : cases) {
    const fs::path path = directory.path() / c.name;
    fs::create_directory(path);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
    EXPECT_EQ(private_folder(path), c.is_private) << c.name;
  }
}

TEST(PrivateFolder, AFolderOfAnotherAccountFails) {
  // Only root can give a folder away; 65534 is the usual "nobody".
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder that another account owns";
  TestDirectory directory;
  const fs::path path = directory.path() / "theirs";
  fs::create_directory(path);
  // Mode 0700 is kept, so after the chown the owner is the only thing that makes the folder fail.
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(private_folder(path));
}
#endif

#ifdef _WIN32
// Wine keeps no access lists on disk, so the decision is shown on descriptors made here.
TEST(PrivateFolder, OnlyTheOwnersOwnWriteEntriesPass) {
  struct Sid {
    SID_IDENTIFIER_AUTHORITY authority;
    std::vector<DWORD> parts;
  };
  const Sid user{SECURITY_NT_AUTHORITY, {21, 1, 2, 3, 1001}};
  const Sid someone{SECURITY_NT_AUTHORITY, {21, 1, 2, 3, 1002}};
  const Sid everyone{SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  const Sid system{SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
  // Up to eight subauthorities are passed, the unused ones zero, and the count given is the number
  // of parts. The SID is copied into a buffer of SECURITY_MAX_SID_SIZE before the allocated one is
  // freed.
  const auto make = [](const Sid& sid) {
    std::vector<unsigned char> bytes(SECURITY_MAX_SID_SIZE);
    DWORD parts[8] = {};
    std::copy(sid.parts.begin(), sid.parts.end(), parts);
    PSID made = nullptr;
    SID_IDENTIFIER_AUTHORITY authority = sid.authority;
    EXPECT_TRUE(AllocateAndInitializeSid(&authority, static_cast<BYTE>(sid.parts.size()), parts[0], parts[1], parts[2], parts[3],
                                         parts[4], parts[5], parts[6], parts[7], &made));
    CopySid(static_cast<DWORD>(bytes.size()), bytes.data(), made);
    FreeSid(made);
    return bytes;
  };
  struct Entry {
    const Sid* sid;
    DWORD rights;
    bool allow;
  };
  struct Case {
    const char* what;
    const Sid* owner;
    bool with_list;
    std::vector<Entry> entries;
    bool is_private;
  };
  const Case cases[] = {
      {"the user alone", &user, true, {{&user, FILE_ALL_ACCESS, true}}, true},
      {"others may read", &user, true, {{&user, FILE_ALL_ACCESS, true}, {&everyone, FILE_GENERIC_READ, true}}, true},
      {"others denied writing", &user, true, {{&everyone, FILE_GENERIC_WRITE, false}, {&user, FILE_ALL_ACCESS, true}}, true},
      {"the system may write", &user, true, {{&system, FILE_ALL_ACCESS, true}, {&user, FILE_ALL_ACCESS, true}}, true},
      {"owned by another", &someone, true, {{&user, FILE_ALL_ACCESS, true}}, false},
      {"everyone may write", &user, true, {{&user, FILE_ALL_ACCESS, true}, {&everyone, FILE_ADD_FILE, true}}, false},
      {"another may delete", &user, true, {{&user, FILE_ALL_ACCESS, true}, {&someone, DELETE, true}}, false},
      {"another may change the rights", &user, true, {{&user, FILE_ALL_ACCESS, true}, {&someone, WRITE_DAC, true}}, false},
      {"no access list: everyone", &user, false, {}, false},
  };
  const std::vector<unsigned char> user_sid = make(user);
  for (const Case& c : cases) {
    std::vector<std::vector<unsigned char>> sids;
    alignas(8) unsigned char list[1024];
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(list), sizeof list, ACL_REVISION));
    for (const Entry& entry : c.entries) {
      sids.push_back(make(*entry.sid));
      const BOOL added = entry.allow ? AddAccessAllowedAce(reinterpret_cast<PACL>(list), ACL_REVISION, entry.rights, sids.back().data())
                                     : AddAccessDeniedAce(reinterpret_cast<PACL>(list), ACL_REVISION, entry.rights, sids.back().data());
      ASSERT_TRUE(added) << c.what;
    }
    std::vector<unsigned char> owner = make(*c.owner);
    // The descriptor is built absolute, pointing into owner and list, then copied into the
    // self-relative buffer whose size descriptor_private_to is given.
    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), FALSE));
    // Without a list, the descriptor has a present but null DACL, which grants everyone every
    // access.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, c.with_list ? reinterpret_cast<PACL>(list) : nullptr, FALSE));
    alignas(8) unsigned char relative[2048];
    DWORD size = sizeof relative;
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative, &size)) << c.what;
    EXPECT_EQ(os::win32::descriptor_private_to(relative, size, user_sid.data()), c.is_private) << c.what;
  }
}
#endif

}  // namespace
